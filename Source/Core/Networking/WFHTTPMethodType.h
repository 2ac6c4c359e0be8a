#pragma once

// Request methods of the HTTP client, and their texts.
enum WFHTTPMethodType : unsigned {
  WFHTTPMethodGET = 0,
  WFHTTPMethodPOST = 1,
  WFHTTPMethodPUT = 2,
  WFHTTPMethodDELETE = 3,
};

inline constexpr const char* WF_HTTP_GET = "GET";
inline constexpr const char* WF_HTTP_POST = "POST";
inline constexpr const char* WF_HTTP_PUT = "PUT";
inline constexpr const char* WF_HTTP_DELETE = "DELETE";
