#include <wrenfeather/WrenfeatherVersion.h>

#define WF_VERSION_TEXT_(x) #x
#define WF_VERSION_TEXT(x) WF_VERSION_TEXT_(x)

extern "C" {

const double WrenfeatherVersionNumber = WRENFEATHER_BUILD_NUMBER;

const unsigned char WrenfeatherVersionString[] =
    "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-" WF_VERSION_TEXT(WRENFEATHER_BUILD_NUMBER) "\n";

}  // extern "C"
