// Velmora.WOE.Stepforge: the grouped WOE chart of one feature (one WOE line per
// value of a group column over pooled or clustered share bars).
#pragma once
#include "velmora/py/pybind.hpp"
#include "charts.hpp"

#include <optional>
#include <string>

namespace stepforge {

struct GroupChart {
    py::handle self, feat, vr;
    const BinPanel& p;
    py::handle fig, ax_bar, ax_woe, group_name, df;
    std::string bar_mode;
};

// Draws the group bars and lines on the feature's figure and returns the
// chart title; nullopt (figure closed, warning logged) when the frame cannot
// serve the feature.
std::optional<std::string> draw_grouped(const GroupChart& g);

}  // namespace stepforge
