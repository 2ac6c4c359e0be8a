#include <wrenfeather/WrenfeatherVersion.h>

#define WF_VERSION_TEXT_(x) #x
#define WF_VERSION_TEXT(x) WF_VERSION_TEXT_(x)

extern "C" {

const double WrenfeatherVersionNumber = WRENFEATHER_VERSION_MAJOR +
                                        WRENFEATHER_VERSION_MINOR / 100.0 +
                                        WRENFEATHER_VERSION_PATCH / 10000.0;

const unsigned char WrenfeatherVersionString[] =
    "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-" WF_VERSION_TEXT(
        WRENFEATHER_VERSION_MAJOR) "." WF_VERSION_TEXT(WRENFEATHER_VERSION_MINOR) "." WF_VERSION_TEXT(WRENFEATHER_VERSION_PATCH) "\n";

}  // extern "C"
