/*
 * Defines the preset areas, each written as west, south, east, north in degrees.
 */
#include "UnitGMaps/Presets.h"

namespace satview {

const std::array<TPreset, 3> kPresets = {{
    {"Afrique occidentale", {-20.0, -15.0, 20.0, 30.0}},
    {"Tour Eiffel", {2.29325, 48.8575, 2.29575, 48.8589}},
    {"Maxi Zoom Tour Eiffel", {2.29425, 48.8578, 2.29475, 48.8582}},
}};

}  // namespace satview
