/* placeholder so an empty static library still builds */
typedef int vx_empty_translation_unit;
