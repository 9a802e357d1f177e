/* The end of the module's initialisation, once the types are ready (the
 * code runs inside SWIG's initialisation function and uses its locals
 * metatype, this_descr, thisown_descr and thisown_getset_def). */
%init %{
  velm_lifetime_init(&velm_object_ops);
  thisown_getset_def.set = velm_thisown_set;
  if (velm_fix_base_type(SwigPyObject_type(), this_descr, thisown_descr) < 0) return NULL;
  if (velm_fix_metatype(metatype) < 0) return NULL;
  /* representations show the last alternative */
  SWIGTYPE_p_int->str = "int *|int32_t *";
  /* pointers into records (a blob, a binary cell) live on their record;
   * the registry can track them while their release is this module's */
  if (SwigPyObject_type()->tp_dealloc == velm_plain_dealloc) velm_register_kind(SWIGTYPE_p_void, &velm_kind_pointer);
  KIVConvert_SetTableWrapper(velm_wrap_table);
%}

%{
/* A pointer into a record releases nothing of its own. */
static void velm_destroy_nothing(void *record) { (void)record; }
static const VelmKind velm_kind_pointer = {"void", velm_destroy_nothing};
%}
