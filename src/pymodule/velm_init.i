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
%}
