#pragma once

#include "Core/Networking/WFHTTPMethodType.h"
#include "Platform/HTTPSession.h"

// Request method of a platform request from and to WFHTTPMethodType. Pure functions; any thread.

namespace wrenfeather {

// Sets the method text only (no override header): POST, PUT, DELETE, and GET for any other value.
void setWFHTTPMethod(platform::HTTPRequest& request, WFHTTPMethodType method);

}  // namespace wrenfeather

// Reads the method back; a text other than "GET", "POST", "PUT" or "DELETE" gives the all-ones
// value.
WFHTTPMethodType WFHTTPMethod(const wrenfeather::platform::HTTPRequest& request);
