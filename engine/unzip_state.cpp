// unzip_state.cpp - the installer's one extraction context, State.
#include "engine/unzip_state.h"

#include <cstring>

namespace unzip {

uint8_t InputBlock[InputBufferSize];
UnzipState State = [] {
    UnzipState initial{};
    initial.InputBuffer = InputBlock;
    return initial;
}();

void ResetUnzipState() {
    State = UnzipState{};
    State.InputBuffer = InputBlock;
}

}  // namespace unzip
