#pragma once

// The operations for wrapper libraries. A library that wraps this one records its own name and
// versions in the settings store with
//
//   Wrenfeather::setContainer(name, containerVersion, containerWfSdkVersion);
//
// and puts the library's common fields ("sid", "lv", "acit") into a request of its own with
//
//   Wrenfeather::addCommonJsonData(data);
//
// (declared with the facade's other operations in Wrenfeather.h, defined beside this header).
// Once a name is stored, every later request, also in later runs, reports the library version
// "<library version>-<name>-<version>" (e.g. "2.0.1-Bridge-3.4"); the third value is stored and
// never read.
#include <wrenfeather/Wrenfeather.h>
