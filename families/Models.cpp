/*
 * Builds the receiver object for a model class, one generated case per listed model, null for
 * other values.
 */
#include "families/Models.h"

namespace catalogue {

std::unique_ptr<Receiver> makeModel(ModelClass model, const StatusPacket& packet) {
    switch (model) {
#define TALON_MAKE(Name, ...)  \
    case ModelClass::Name: \
        return std::make_unique<Name>(packet);
        TALON_MODELS(TALON_MAKE)
#undef TALON_MAKE
    }
    return nullptr;
}

}  // namespace catalogue
