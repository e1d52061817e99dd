// The results table's rows and the list of rooms, filled before main runs.
#include "registry.h"

#include <algorithm>
#include <utility>

namespace bench {

namespace {

// Collects the rooms' registration functions during static initialization and runs them from main.
// Function-local statics are built on first use, so Room objects and row insertions work whichever
// file initializes first.
std::vector<std::pair<int, void (*)()>>& roomList()
{
    static std::vector<std::pair<int, void (*)()>> list;
    return list;
}

} // namespace

double fastest(const std::vector<double>& v)
{
    // The minimum is dereferenced unchecked, so v must hold at least one repetition.
    return *std::min_element(v.begin(), v.end());
}

std::vector<Row>& rows()
{
    static std::vector<Row> r;
    return r;
}

Room::Room(int order, void (*registerBenchmarks)())
{
    roomList().emplace_back(order, registerBenchmarks);
}

void registerRooms()
{
    std::vector<std::pair<int, void (*)()>>& list = roomList();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& room : list) {
        room.second();
    }
}

} // namespace bench
