/*
 * Defines both version constants; the extern declarations in the included header give these const
 * objects external linkage.
 */
#include "WrenfeatherVersion.h"

extern "C" {

const double WrenfeatherVersionNumber = 28.0;

const unsigned char WrenfeatherVersionString[] =
    "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-28\n";

}  // extern "C"
