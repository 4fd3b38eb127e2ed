#include "families/Models.h"

namespace catalogue {

Receiver* makeModel(ModelClass model, const unsigned char* packet) {
    switch (model) {
#define TALON_MAKE(Name, ...)  \
    case ModelClass::Name: \
        return new Name(packet);
        TALON_MODELS(TALON_MAKE)
#undef TALON_MAKE
    }
    return nullptr;
}

}  // namespace catalogue
