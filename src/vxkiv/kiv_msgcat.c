/* Texts of the client API's statuses. Text arguments are NUL-terminated
 * UTF-8 (%hs); integers come as 64-bit integers (%lld). */
#include "kiv_msgcat.h"

static const VXMsgRow rows[] = {
    {0x89fff801u, "The kernel pool for %hs could not be created."},
    {0x89fff802u, "No temporary pool is available for the action request."},
    {0x89fff803u, "Memory for %hs could not be allocated."},
    {0x89fff804u, "A buffer could not be allocated."},
    {0x89fff805u, "The extension %hs could not be loaded."},
    {0x89fff806u, "An instance of the extension %hs could not be created."},
    {0x89fff808u, "The connection's response event could not be registered."},
    /* the host list as given, then the port */
    {0x89fff80au, "Could not connect to %hs on port %lld."},
    {0x89fff80bu, "A required object is missing."},
    {0x89fff80cu, "The message is not a response."},
    {0x89fff80du, "The message is not a request."},
    {0x89fff80eu, "The message carries no data."},
    {0x89fff80fu, "The message could not be decoded into a response."},
    {0x89fff810u, "The message could not be decoded into a request."},
    {0x89fff812u, "Receiving from the server failed."},
    {0x89fff813u, "Sending to the server failed."},
    /* index, 0, upper bound: the item count for list items (exclusive),
     * the last column for columns (inclusive) */
    {0x89fff814u, "The index %lld is out of range; the bounds are %lld and %lld."},
    /* some callers pass the index they were asked for, most pass nothing:
     * the text takes no argument */
    {0x89fff815u, "The object has no protocol record, client instance or table behind it."},
    {0x89fff816u, "The action name is missing."},
    {0x89fff817u, "The parameter list is missing."},
    {0x89fff818u, "The parameter list is not valid."},
    {0x89fff819u, "The action request could not be sent."},
    {0x89fff81au, "Closing the server connection failed."},
    {0x89fff81bu, "The value could not be turned into a table."},
    {0x89fff81cu, "Column %lld is out of range; columns run from %lld to %lld."},
    /* the column index (not the row), 0, the last row */
    {0x89fff81du, "The row is out of range for column %lld; rows run from %lld to %lld."},
    {0x89fff81eu, "Row %lld is not available."},
    {0x89fff81fu, "The value to format is missing."},
    /* the name's byte length as an int (a '*' reads an int), then the name */
    {0x89fff820u, "The format %.*hs could not be prepared."},
    {0x89fff821u, "The value could not be formatted."},
    {0x89fff822u, "An event watcher needs at least 1 connection."},
    {0x89fff823u, "The connection is missing."},
    {0x89fff824u, "The event watcher of length %lld has no free slot."},
    {0x89fff825u, "The data buffer field lies beyond the record length."},
    {0x89fff826u, "The data buffer row is not below the number of records."},
    {0x89fff827u, "The data response could not be encoded."},
    {0x89fff828u, "The connection option %hs does not exist."},
    {0x89fff829u, "The connection option %hs is of another type."},
    {0x89fff82au, "The request to stop the action could not be sent."},
    {0x89fff82bu, "The server refused the locale %hs."},
    /* the column, 0, the vector length less 1 */
    {0x89fff82cu, "The element is out of range for column %lld; elements run from %lld to %lld."},
    {0x89fff82du, "Table attributes of type %lld are not supported."},
    {0x89fff82eu, "The table attribute %hs is missing."},
    {0x89fff82fu, "The table attribute %hs is of another type."},
    {0x89fff830u, "The item index of the table attribute %hs is out of range."},
    {0x89fff831u, "Column %hs: attributes of type %lld are not supported."},
    {0x89fff832u, "Column %hs has no attribute %hs."},
    {0x89fff833u, "The attribute %hs of column %hs is of another type."},
    {0x89fff834u, "The item index of the attribute %hs of column %hs is out of range."},
    {0x89fff835u, "The upload action ended with a failure reported by the server."},
    {0x89fff836u, "The upload exchange with the server failed."},
    {0x89fff837u, "The file %hs could not be opened for upload."},
    {0x89fff838u, "The connection is not connected."},
    {0x89fff839u, "Row %lld: the cell's column is of another type than the getter reads."},
};

const VXMsgCatalogue kivMsgCatalogue = {VX_MSGCAT_VERSION, (uint32_t)(sizeof rows / sizeof rows[0]), rows};
