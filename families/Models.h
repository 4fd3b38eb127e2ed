// The model classes of the three lines. Each adds only its capability words
// and its type codes, taken from the catalogue.
#pragma once

#include "families/Legacy.h"
#include "families/Lines.h"
#include "families/TovikE.h"
#include "families/Video.h"

#define TALON_LINE_MODEL(Name, Base)                                                          \
    class Name : public Base {                                                                \
    public:                                                                                   \
        explicit Name(const unsigned char* packet) {                                          \
            initAttributes();                                                                 \
            setFixedParameters(packet);                                                       \
            createIndexedParameters();                                                        \
        }                                                                                     \
        void initAttributes() override { loadCatalogueAttributes(ModelClass::Name); }         \
        int typeIDCode() override { return catalogue::info(ModelClass::Name).typeByte; }      \
        int receiverTypeCode() override { return catalogue::info(ModelClass::Name).deviceType; } \
    };

TALON_LINE_MODEL(Velmar, VelmarBase)
TALON_LINE_MODEL(VelmarX, VelmarBase)
TALON_LINE_MODEL(VelmarQ, VelmarBase)
TALON_LINE_MODEL(VelmarQX, VelmarBase)
TALON_LINE_MODEL(VelmarQXY, VelmarBase)
TALON_LINE_MODEL(VelmarZ, VelmarBase)
TALON_LINE_MODEL(VelmarZX, VelmarBase)
TALON_LINE_MODEL(VelmarE, VelmarBase)
TALON_LINE_MODEL(TovikMax, TovikMaxBase)
TALON_LINE_MODEL(TovikMaxX, TovikMaxBase)
TALON_LINE_MODEL(TovikQ, TovikMaxBase)
TALON_LINE_MODEL(TovikQX, TovikMaxBase)
TALON_LINE_MODEL(TovikZ, TovikMaxBase)
TALON_LINE_MODEL(TovikZX, TovikMaxBase)
TALON_LINE_MODEL(TovikMaxW, TovikMaxBase)
TALON_LINE_MODEL(TovikEMax, TovikMaxBase)
TALON_LINE_MODEL(Kalvo, KalvoBase)

#undef TALON_LINE_MODEL
