/* Texts of the socket appender's statuses. Option names and values are
 * VXChar texts with a length: %.*s takes the length as an int (what a '*'
 * reads), then the text. Other integers come as 64-bit integers (%lld). */
#include "sa_msgcat.h"

static const VXMsgRow rows[] = {
    /* "SocketAppender", then the option or element name */
    {0x807fc414u, "%hs has no option %.*s."},
    /* "SocketAppender", the option name, the value */
    {0x807fc415u, "%hs option %.*s refuses the value %.*s."},
    {0x807fc7dfu, "Creation parameters of version %lld are not supported."},
    /* the appender's name from its generic header */
    {0x807fc7e0u, "The consumer SocketAppender %hs ignores events logged to it; it relogs its producers' events."},
    {0x807fc7e1u, "A consumer SocketAppender already exists in this process."},
    {0x807fc7e2u, "Accepting a producer connection failed."},
    {0x807fc7e3u, "The connection is refused: more than %lld producers are connected."},
    {0x807fc7e4u, "The producer has no authentication key."},
    {0x807fc7e5u, "No consumer SocketAppender is defined."},
    {0x807fc7e6u, "The producer has no port."},
    {0x807fc7e7u, "The process already has a consumer; the producer does not publish to it."},
    {0x807fc7e8u, "No runMode was specified for the SocketAppender."},
    {0x807fc7e9u, "No whole message has arrived yet."},
    /* the value itself: only its first character, the quote, is shown */
    {0x807fc1d0u, "A value that begins with the quote %.1s is shorter than its two quotes."},
    /* the option name as the caller gave it, then the type name */
    {0x807fc1d1u, "Option %.*s needs a %hs value."},
    {0x807fc1d2u, "The option needs a value."},
    {0x807fc1d3u, "The value is not a level name."},
    {0x807fc1d4u, "There is no option of that name."},
    /* the value's tag, then its text (or the mask of a hidden value) */
    {0x807fc1d7u, "Value %lld: %.*s"},
    {0x807fc1d8u, "The value is not one of the allowed values."},
    /* as the row above, for the type names Integer and UUID */
    {0x807fc1d9u, "Option %.*s needs a value of type %hs."},
};

const VXMsgCatalogue vx4asockMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
