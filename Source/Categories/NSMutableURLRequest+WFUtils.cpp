/*
 * Translates between WFHTTPMethodType and the method text of a request. The two directions differ
 * on unknown input: writing falls back to GET, while reading reports a value of its own.
 */
#include "Categories/NSMutableURLRequest+WFUtils.h"

namespace wrenfeather {

void setWFHTTPMethod(platform::HTTPRequest& request, WFHTTPMethodType method) {
  switch (method) {
    case WFHTTPMethodPOST:
      request.method = WF_HTTP_POST;
      break;
    case WFHTTPMethodPUT:
      request.method = WF_HTTP_PUT;
      break;
    case WFHTTPMethodDELETE:
      request.method = WF_HTTP_DELETE;
      break;
    default:
      request.method = WF_HTTP_GET;
      break;
  }
}

}  // namespace wrenfeather

WFHTTPMethodType WFHTTPMethod(const wrenfeather::platform::HTTPRequest& request) {
  // The comparison is exact, so "get" in lower case is not GET.
  if (request.method == WF_HTTP_GET) return WFHTTPMethodGET;
  if (request.method == WF_HTTP_POST) return WFHTTPMethodPOST;
  if (request.method == WF_HTTP_PUT) return WFHTTPMethodPUT;
  if (request.method == WF_HTTP_DELETE) return WFHTTPMethodDELETE;
  return static_cast<WFHTTPMethodType>(~0u);
}
