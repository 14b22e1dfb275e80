// resource_table.h - internal to the Linux layer: how a program's resources
// sit in its executable. The build generates, for every program that carries
// resources, one table QxResourceTable with a record per resource whose
// bytes the assembler included from the resource file (.incbin); the table
// ends with a record whose Type is nullptr. A program built without
// resources has no table at all: the layer's weak reference is then null.
#pragma once

#include <cstdint>

namespace Platform {

// One resource: a type given by name, an integer identifier, a language.
struct ResourceInfo {
    const char* Type;
    uint16_t Id;
    uint16_t Language;
    const unsigned char* Begin;
    const unsigned char* End;
};

}  // namespace Platform
