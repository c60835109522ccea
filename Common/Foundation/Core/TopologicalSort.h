// Orders elements so that each comes after the elements it depends on. Elements in no
// dependency come first, in the order they were added; among the rest, the earlier an element
// became free of dependencies during the layered elimination, the earlier it comes. Sorting
// consumes the dependency graph. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Object.h"

namespace qz {

namespace detail {

// Node depends on DependsOn (both node indices).
struct RDepGraph {
    std::int32_t Node = 0;
    std::int32_t DependsOn = 0;
};

// The graph and the layered elimination shared by both sorts. RNode has Order and Element.
template <class RNode>
class TTopologicalSortCore : public TObject {
  public:
    // False after a sort found a cycle.
    bool CanBeSorted() const { return _CanBeSorted; }

    // Makes room for count nodes; meant right after construction. Nodes already added stay.
    void ReserveNodes(std::int32_t count) {
        if (count > static_cast<std::int32_t>(_Nodes.size()))
            _Nodes.resize(static_cast<std::size_t>(count), RNode{});
    }

    std::int32_t NodeCount() const { return _NodeCount; }
    std::int32_t DependencyCount() const {
        return static_cast<std::int32_t>(_DependencyGraph.size());
    }

  protected:
    RNode& AppendNode() {
        if (_NodeCount >= static_cast<std::int32_t>(_Nodes.size())) _Nodes.emplace_back();
        RNode& node = _Nodes[static_cast<std::size_t>(_NodeCount++)];
        node.Order = -1;
        return node;
    }

    void AddPair(std::int32_t node, std::int32_t dependsOn) {
        if (node != dependsOn) _DependencyGraph.push_back(RDepGraph{node, dependsOn});
    }
    void DelPair(std::int32_t node, std::int32_t dependsOn) {
        if (node < 0 || dependsOn < 0) return;
        const std::int32_t index = DepFromNodeIDDepID(node, dependsOn);
        if (index >= 0) DelDependency(index);
    }

    // The first dependency whose Node is n / whose DependsOn is n / that is (n, d); -1 if none.
    std::int32_t DepFromNodeID(std::int32_t n) const {
        for (std::size_t i = 0; i < _DependencyGraph.size(); ++i)
            if (_DependencyGraph[i].Node == n) return static_cast<std::int32_t>(i);
        return -1;
    }
    std::int32_t DepFromDepID(std::int32_t n) const {
        for (std::size_t i = 0; i < _DependencyGraph.size(); ++i)
            if (_DependencyGraph[i].DependsOn == n) return static_cast<std::int32_t>(i);
        return -1;
    }
    std::int32_t DepFromNodeIDDepID(std::int32_t n, std::int32_t d) const {
        for (std::size_t i = 0; i < _DependencyGraph.size(); ++i)
            if (_DependencyGraph[i].Node == n && _DependencyGraph[i].DependsOn == d)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    void DelDependency(std::int32_t index) {
        const std::int32_t last = static_cast<std::int32_t>(_DependencyGraph.size()) - 1;
        if (index < 0 || index > last)
            throw Exception(
                Format("Tried to delete index %d while the maximum index was %d", {index, last}));
        _DependencyGraph.erase(_DependencyGraph.begin() + index);
    }

    // Runs the layered elimination. Answers the node indices in output order, or false (and
    // CanBeSorted false) when dependencies are left: a cycle.
    bool Eliminate(std::vector<std::int32_t>& order) {
        _CanBeSorted = true;
        std::int32_t level = 0;
        bool removed;
        do {
            for (std::int32_t k = 0; k < _NodeCount; ++k) {
                if (DepFromNodeID(k) == -1 && DepFromDepID(k) == -1) Place(k, level);
            }
            ++level;
            removed = false;
            for (std::int32_t i = static_cast<std::int32_t>(_DependencyGraph.size()) - 1; i >= 0;
                 --i) {
                const std::int32_t d = _DependencyGraph[static_cast<std::size_t>(i)].DependsOn;
                if (DepFromNodeID(d) == -1) {
                    DelDependency(i);
                    Place(d, level);
                    removed = true;
                }
                ++level;
            }
            ++level;
        } while (removed);
        --level;
        if (!_DependencyGraph.empty()) {
            _CanBeSorted = false;
            return false;
        }
        // Levels 0 .. level in turn, each in node order: a stable sort by level gives the same.
        order.clear();
        for (std::int32_t k = 0; k < _NodeCount; ++k) {
            const std::int32_t o = _Nodes[static_cast<std::size_t>(k)].Order;
            if (o >= 0 && o <= level) order.push_back(k);
        }
        std::stable_sort(order.begin(), order.end(), [this](std::int32_t a, std::int32_t b) {
            return _Nodes[static_cast<std::size_t>(a)].Order <
                   _Nodes[static_cast<std::size_t>(b)].Order;
        });
        return true;
    }

    std::vector<RNode> _Nodes;  // may be longer than _NodeCount
    std::int32_t _NodeCount = 0;
    std::vector<RDepGraph> _DependencyGraph;
    bool _CanBeSorted = true;

  private:
    void Place(std::int32_t k, std::int32_t level) {
        std::int32_t& o = _Nodes[static_cast<std::size_t>(k)].Order;
        if (o == -1 || o > level) o = level;
    }
};

}  // namespace detail

template <class T>
struct RTopologicalNode {
    std::int32_t Order = 0;  // -1 until placed
    T Element{};
};

// Elements are the same node when the equality function says so.
template <class T>
class TTopologicalSort : public detail::TTopologicalSortCore<RTopologicalNode<T>> {
    using Base = detail::TTopologicalSortCore<RTopologicalNode<T>>;

  public:
    using TEquality = std::function<bool(const T& a, const T& b)>;

    explicit TTopologicalSort(TEquality comparison) : _Comparison(std::move(comparison)) {}

    // A node equal to the element gets the new element; otherwise a node is appended.
    void AddNode(const T& element) {
        const std::int32_t index = IndexOfNode(element);
        if (index >= 0) {
            this->_Nodes[static_cast<std::size_t>(index)].Element = element;
        } else {
            this->AppendNode().Element = element;
        }
    }
    // node depends on dependsOn. Both must be nodes already (an assertion fails otherwise); a
    // dependency of a node on itself is ignored; duplicates are kept.
    void AddDependency(const T& node, const T& dependsOn) {
        const std::int32_t n = IndexOfNode(node);
        const std::int32_t d = IndexOfNode(dependsOn);
        QZ_ASSERT(n >= 0 && d >= 0, u"First add node and than its dependencies");
        this->AddPair(n, d);
    }
    // Removes the first occurrence of that dependency, if any.
    void DelDependency(const T& node, const T& dependsOn) {
        this->DelPair(IndexOfNode(node), IndexOfNode(dependsOn));
    }
    // Appends the elements to output in dependency order. A cycle sets CanBeSorted false and
    // fails an assertion; output is then left unchanged.
    void Sort(std::vector<T>& output) {
        std::vector<std::int32_t> order;
        if (!this->Eliminate(order)) {
            QZ_ASSERT(false,
                      u"Cycle (circular dependency) detected, cannot sort further. Dependencies "
                      u"left:\r\n");
        }
        for (std::int32_t k : order)
            output.push_back(this->_Nodes[static_cast<std::size_t>(k)].Element);
    }

  private:
    std::int32_t IndexOfNode(const T& element) const {
        for (std::int32_t k = 0; k < this->_NodeCount; ++k)
            if (_Comparison(this->_Nodes[static_cast<std::size_t>(k)].Element, element)) return k;
        return -1;
    }

    TEquality _Comparison;
};

}  // namespace qz
