#pragma once

// Wrapper-library registration: a library that wraps this one records its own name and versions
// in the settings store with
//
//   Wrenfeather::setContainer(name, containerVersion, containerWfSdkVersion);
//
// (declared with the facade's other operations in Wrenfeather.h, defined beside this header).
// Once a name is stored, every later request, also in later runs, reports the library version
// "2.0.1-<name>-<version>"; the third value is stored and never read.
#include <wrenfeather/Wrenfeather.h>
