#ifndef ZVTEST_MATTINGTESTSUPPORT_H
#define ZVTEST_MATTINGTESTSUPPORT_H

#include "matting/ColourClusters.h"

#include <array>
#include <vector>

namespace zvtest {

/** A colour cluster of the given members, its statistics brought up to date. */
template <class Types>
tamrel::matting::ColourCluster<Types> clusterOf(const std::vector<std::array<int, 3>>& colours) {
    using Channel = typename Types::Channel;
    tamrel::matting::ColourCluster<Types> c;
    for (const auto& v : colours) c.addMember({(Channel)v[0], (Channel)v[1], (Channel)v[2]});
    tamrel::matting::updateCluster(c);
    return c;
}

} // namespace zvtest

#endif
