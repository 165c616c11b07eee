/*
 * Writes the yarn records as ordered JSON objects whose keys follow each struct's field order,
 * nesting monitor areas and the mouse where a record holds them. It also computes the top-left
 * corner of the yarn window from the ball's centre.
 */
#include "yarn/yarn_host.h"

#include "base/int32.h"

namespace mewlark {

using shell::OrderedJson;

OrderedJson to_json(const BallState& b) {
    OrderedJson j = OrderedJson::object();
    j["x"] = b.x;
    j["y"] = b.y;
    j["held"] = b.held;
    j["vx"] = b.vx;
    j["vy"] = b.vy;
    j["visible"] = b.visible;
    return j;
}

OrderedJson to_json(const MonitorArea& a) {
    OrderedJson j = OrderedJson::object();
    j["x"] = a.x;
    j["y"] = a.y;
    j["width"] = a.width;
    j["height"] = a.height;
    j["scale"] = a.scale;
    return j;
}

OrderedJson to_json(const std::vector<MonitorArea>& areas) {
    OrderedJson j = OrderedJson::array();
    for (const MonitorArea& a : areas) j.push_back(to_json(a));
    return j;
}

OrderedJson to_json(const MouseSample& m) {
    OrderedJson j = OrderedJson::object();
    j["x"] = m.x;
    j["y"] = m.y;
    j["down"] = m.down;
    return j;
}

OrderedJson to_json(const YarnReset& r) {
    OrderedJson j = OrderedJson::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["scale"] = r.scale;
    j["areas"] = to_json(r.areas);
    j["mouse"] = to_json(r.mouse);
    return j;
}

OrderedJson to_json(const YarnInput& i) {
    OrderedJson j = OrderedJson::object();
    j["x"] = i.x;
    j["y"] = i.y;
    j["down"] = i.down;
    j["scale"] = i.scale;
    // The areas key is left out entirely when the optional is empty; a present but empty list is
    // written as an empty array.
    if (i.areas) j["areas"] = to_json(*i.areas);
    return j;
}

OrderedJson to_json(const YarnBat& b) {
    OrderedJson j = OrderedJson::object();
    j["x"] = b.x;
    j["y"] = b.y;
    j["direction"] = b.direction;
    return j;
}

// For a centre of (100, 50) and a 56 x 56 window, the origin is (72, 22). Passing a size of 0 x 0
// only checks that the point itself converts.
std::optional<shell::PhysicalPosition> yarn_window_origin(double x, double y, double w, double h) {
    const auto ox = base::rounded_int32(x - w * 0.5);
    const auto oy = base::rounded_int32(y - h * 0.5);
    // If either coordinate fails to convert, no origin is given.
    if (!ox || !oy) return std::nullopt;
    return shell::PhysicalPosition{*ox, *oy};
}

}  // namespace mewlark
