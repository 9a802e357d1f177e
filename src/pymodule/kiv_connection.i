/* VL_KIVConnection: a connection to the server (vxkiv/kivconnection.h).
 *
 * What a connection hands out and where it lives:
 *  - copy(): a connection of its own (owned);
 *  - receive(): a message that writes through this connection's journal
 *    and uses its protocol instance (owned), so it keeps the connection
 *    alive and goes when the connection is destroyed;
 *  - upload(): the final response, likewise (owned).
 * Event watchers hold the record itself: a connection destroyed while
 * watched is closed at once and its record goes with the last watcher
 * that holds it (kiv_watcher.i).
 *
 * wraptext is the binding's own routine: it splits the text into words
 * with the connection's string extension, in the connection's pool. */
%{
#include <string.h>

#include "vxhost/sk.h"
#include "vxkiv/kivconnection.h"

static int velm_park_watched(KIVConnection *c); /* kiv_watcher.i */

/* A watcher may still read the record: it then goes with the watcher. */
static void velm_connection_destroy(KIVConnection *c) {
  if (!velm_park_watched(c)) kivConnectionDestroy(c);
}

static const char velm_lists_error[] = "An error occurred while creating lists";

/* Appends the `len` bytes at `bytes` (null: none) to `list` as a strict
 * UTF-8 str; -1 with the exception set. */
static int velm_wrap_piece(PyObject *list, const char *bytes, int64_t len) {
  PyObject *piece = PyUnicode_DecodeUTF8(bytes && len > 0 ? bytes : "", bytes && len > 0 ? (Py_ssize_t)len : 0, NULL);
  int rc;
  if (!piece) return -1;
  rc = PyList_Append(list, piece);
  Py_DECREF(piece);
  if (rc < 0) {
    PyErr_SetString(PyExc_ValueError, velm_lists_error);
    return -1;
  }
  return 0;
}

/* The pieces of `str` wrapped to `width` bytes: `indent` first, then the
 * words, each further line after "\n" and `nextindent`. Lengths count
 * bytes; they are kept in 64 bits, which gives the outcome of the 32-bit
 * arithmetic the layout is defined by for every text under 2 GiB without
 * relying on wrap-around. A new list, or null with the exception set. */
static PyObject *velm_wraptext(KIVConnection *c, const char *str, int width, const char *indent,
                               const char *nextindent) {
  const int64_t L = (int64_t)skStrLen(indent);
  const int64_t room = (int64_t)width - L;
  const int64_t textL = (int64_t)skStrLen(str);
  VXU8String *objs[4] = {NULL, NULL, NULL, NULL}; /* text, word, " ", "\n" */
  VXU8String *delims[2];
  VXU8StringTokenContext ctx;
  VXStringExth x;
  int64_t words = 0, run = L, nextL;
  int i;
  PyObject *list = PyList_New(0);
  if (!list) return NULL;
  if (velm_wrap_piece(list, indent, L) < 0) goto fail;
  /* a negative room admits any text */
  if (room < 0 || textL <= room) {
    if (velm_wrap_piece(list, str, textL) < 0) goto fail;
    return list;
  }
  /* a destroyed connection has no pool and no string extension left */
  x = c ? c->strx : NULL;
  if (!x || !c->hdr.pool) {
    PyErr_SetString(PyExc_ValueError, velm_lists_error);
    goto fail;
  }
  {
    static const struct {
      const char *bytes;
      int64_t len;
      VXFlags flags;
    } make[3] = {{NULL, 0, VXSTRING_VIEW}, {" ", 1, VXSTRING_VIEW}, {"\n", 1, VXSTRING_VIEW}};
    if (x->u8StringCreate(x, &objs[0], c->hdr.pool, (UTF8ConstStr)str, -1, 0) != VX_OK || !objs[0]) {
      PyErr_SetString(PyExc_ValueError, velm_lists_error);
      goto fail;
    }
    for (i = 0; i < 3; ++i)
      if (x->u8StringCreate(x, &objs[i + 1], c->hdr.pool, (UTF8ConstStr)make[i].bytes, make[i].len, make[i].flags) != VX_OK ||
          !objs[i + 1]) {
        PyErr_SetString(PyExc_ValueError, velm_lists_error);
        goto fail;
      }
  }
  memset(&ctx, 0, sizeof ctx);
  if (objs[0]->extHandle->u8StringTokenizeStart(objs[0], &ctx) != VX_OK || !ctx.vxU8StringTokenizeList) {
    PyErr_SetString(PyExc_ValueError, velm_lists_error);
    goto fail;
  }
  delims[0] = objs[2];
  delims[1] = objs[3];
  nextL = (int64_t)skStrLen(nextindent);
  for (;;) {
    const int64_t r = ctx.vxU8StringTokenizeList(&ctx, delims, 2, objs[1]);
    const char *word;
    int64_t k;
    if (r < VXSTRING_TOKEN_LAST) break;
    word = (const char *)objs[1]->stg;
    k = objs[1]->len >= 0 ? objs[1]->len : (int64_t)skStrLen(word);
    if (run + k > (int64_t)width) {
      /* a word that does not fit opens a new line, unless it is the
       * line's first: words are never split */
      if (words > 0) {
        if (velm_wrap_piece(list, "\n", 1) < 0 || velm_wrap_piece(list, nextindent, nextL) < 0) goto fail;
        words = 0;
      }
      if (velm_wrap_piece(list, word, k) < 0) goto fail;
      words++;
      run = nextL + k;
    } else {
      if (words > 0 && velm_wrap_piece(list, " ", 1) < 0) goto fail;
      if (velm_wrap_piece(list, word, k) < 0) goto fail;
      words++;
      run += k + 1;
    }
    if (r == VXSTRING_TOKEN_LAST) break;
  }
  for (i = 3; i >= 0; --i) VX_DESTROY(objs[i]);
  return list;
fail:
  for (i = 3; i >= 0; --i)
    if (objs[i]) VX_DESTROY(objs[i]);
  Py_DECREF(list);
  return NULL;
}
%}

%newobject KIVConnection::copy;
%newobject KIVConnection::receive;
%newobject KIVConnection::upload;
VELM_DEPENDENT(KIVMessage, receive, self)
VELM_DEPENDENT(KIVResponse, upload, self)

VELM_TYPE(KIVConnection, velm_connection_destroy)

%extend KIVConnection {
  KIVConnection(char *hostname, int32_t port, char *username, char *password, char *soptions, KIVError *error) {
    return kivConnectionOpenWithError(hostname, port, username, password, soptions, error);
  }
  const char *getTypeName() { return kivConnectionGetTypeName($self); }
  const char *getSOptions() { return kivConnectionGetSOptions($self); }
  VELM_DESTROY(KIVConnection)
  int32_t isNULL() { return kivConnectionIsNULL($self); }
  int32_t isConnected() { return kivConnectionIsConnected($self); }
  int32_t hasPendingResponses() { return kivConnectionHasPendingResponses($self); }
  void setZeroIndexedParameters() { kivConnectionSetZeroIndexedParameters($self); }
  KIVConnection *copy() { return kivConnectionCopy($self); }
  const char *getHostname() { return kivConnectionGetHostname($self); }
  const char *getUsername() { return kivConnectionGetUsername($self); }
  int32_t getPort() { return kivConnectionGetPort($self); }
  const char *getSession() { return kivConnectionGetSession($self); }
  KIVMessage *receive() { return kivConnectionReceive($self); }
  int64_t close() { return kivConnectionClose($self); }
  int64_t invoke(char *action_name, KIVValueList *params) { return kivConnectionInvoke($self, action_name, params); }
  KIVResponse *upload(char *fileName, KIVValueList *params) { return kivConnectionUpload($self, fileName, params); }
  int64_t stopAction() { return kivConnectionStopAction($self); }
  const char *getOptionType(char *option) { return kivConnectionGetOptionType($self, option); }
  int64_t setBooleanOption(char *option, int32_t value) {
    return kivConnectionSetBooleanOption($self, option, (unsigned int)value);
  }
  int32_t getBooleanOption(char *option) { return (int32_t)kivConnectionGetBooleanOption($self, option); }
  int64_t setInt32Option(char *option, int32_t value) { return kivConnectionSetInt32Option($self, option, value); }
  int32_t getInt32Option(char *option) { return kivConnectionGetInt32Option($self, option); }
  int64_t setInt64Option(char *option, int64_t value) { return kivConnectionSetInt64Option($self, option, value); }
  int64_t setInt64OptionFromString(char *option, char *value) {
    return kivConnectionSetInt64OptionFromString($self, option, value);
  }
  int64_t getInt64Option(char *option) { return kivConnectionGetInt64Option($self, option); }
  int64_t setStringOption(char *option, char *value) { return kivConnectionSetStringOption($self, option, value); }
  const char *getStringOption(char *option) { return kivConnectionGetStringOption($self, option); }
  int64_t setDoubleOption(char *option, double value) { return kivConnectionSetDoubleOption($self, option, value); }
  double getDoubleOption(char *option) { return kivConnectionGetDoubleOption($self, option); }
  int64_t enableDataMessages() { return kivConnectionEnableDataMessages($self); }
  int64_t disableDataMessages() { return kivConnectionDisableDataMessages($self); }
  const char *getLastErrorMessage() { return kivConnectionGetLastErrorMessage($self); }
  PyObject *wraptext(char *str, int width, char *indent, char *nextindent) {
    return velm_wraptext($self, str, width, indent, nextindent);
  }
}
