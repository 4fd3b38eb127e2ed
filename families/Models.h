// The model classes, one per row of the model list (receiver/Catalogue.h):
// a line model adds only its capability words and type codes to its line
// base, a legacy model only its identity; TovikE and the video receivers
// have classes of their own.
#pragma once

#include "families/Legacy.h"
#include "families/Lines.h"
#include "families/TovikE.h"
#include "families/Video.h"

#include <memory>

#define TALON_LINE_MODEL(Name, Base)                                                          \
    class Name : public Base {                                                                \
    public:                                                                                   \
        explicit Name(const StatusPacket& packet) {                                          \
            initAttributes();                                                                 \
            setFixedParameters(packet);                                                       \
            createIndexedParameters();                                                        \
        }                                                                                     \
        void initAttributes() override { loadCatalogueAttributes(ModelClass::Name); }         \
        int typeIDCode() override { return catalogue::info(ModelClass::Name).typeByte; }      \
        int receiverTypeCode() override { return catalogue::info(ModelClass::Name).deviceType; } \
    };
#define TALON_DECLARE_VelmarBase(Name) TALON_LINE_MODEL(Name, VelmarBase)
#define TALON_DECLARE_TovikMaxBase(Name) TALON_LINE_MODEL(Name, TovikMaxBase)
#define TALON_DECLARE_KalvoBase(Name) TALON_LINE_MODEL(Name, KalvoBase)
#define TALON_DECLARE_LegacyReceiver(Name)                                                       \
    class Name : public LegacyReceiver {                                                       \
    public:                                                                                    \
        explicit Name(const StatusPacket& packet) : LegacyReceiver(ModelClass::Name, packet) {} \
    };
#define TALON_DECLARE_OwnClass(Name)
#define TALON_DECLARE_MODEL(Name, type, line, device, display, ports, pids, mac, length, base, like) \
    TALON_DECLARE_##base(Name)

TALON_MODELS(TALON_DECLARE_MODEL)

#undef TALON_DECLARE_MODEL
#undef TALON_DECLARE_OwnClass
#undef TALON_DECLARE_LegacyReceiver
#undef TALON_DECLARE_KalvoBase
#undef TALON_DECLARE_TovikMaxBase
#undef TALON_DECLARE_VelmarBase
#undef TALON_LINE_MODEL

namespace catalogue {
// Builds the object of a catalogued model from its status packet.
std::unique_ptr<Receiver> makeModel(ModelClass model, const StatusPacket& packet);
}  // namespace catalogue
