#pragma once

// The library's exported version constants, with C linkage so that any language that links the
// archive finds them under these names.
extern "C" {

// The library's build number: 28.0.
extern const double WrenfeatherVersionNumber;

// The build number as a NUL-terminated identification text (found by what(1) in a program that
// links it): "@(#)PROGRAM:Wrenfeather  PROJECT:Wrenfeather-28" and a line break.
extern const unsigned char WrenfeatherVersionString[];

}  // extern "C"
