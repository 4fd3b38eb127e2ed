#include "families/Models.h"

namespace catalogue {

Receiver* makeModel(ModelClass model, const unsigned char* packet) {
    switch (model) {
#define TALON_MAKE(Name) \
    case ModelClass::Name: \
        return new Name(packet);
        TALON_MAKE(TovikR21) TALON_MAKE(TovikR3) TALON_MAKE(TovikH) TALON_MAKE(Duvan) TALON_MAKE(DuvanH)
        TALON_MAKE(TovikE) TALON_MAKE(TovikQX) TALON_MAKE(TovikQ) TALON_MAKE(TovikMaxX) TALON_MAKE(TovikMax)
        TALON_MAKE(TovikEMax) TALON_MAKE(TovikZX) TALON_MAKE(TovikZ) TALON_MAKE(TovikMaxW) TALON_MAKE(Velmar)
        TALON_MAKE(VelmarX) TALON_MAKE(VelmarQ) TALON_MAKE(VelmarQX) TALON_MAKE(VelmarZ) TALON_MAKE(VelmarZX)
        TALON_MAKE(VelmarE) TALON_MAKE(VelmarQXY) TALON_MAKE(VelmarH) TALON_MAKE(VelmarHQ) TALON_MAKE(Kalvo)
#undef TALON_MAKE
    }
    return nullptr;
}

}  // namespace catalogue
