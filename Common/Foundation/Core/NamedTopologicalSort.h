// The topological sort with nodes identified by name (compared exactly, case matters). Unlike
// TTopologicalSort it tolerates dependencies on unknown names (traced and ignored), raises a
// plain exception on a cycle, and outputs an element only once even when it stands under
// several names. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/TopologicalSort.h"
#include "Common/Foundation/Core/Trace.h"

namespace qz {

template <class T>
struct RNamedTopologicalNode {
    String NodeName;
    std::int32_t Order = 0;  // -1 until placed
    T Element{};
};

template <class T>
class TNamedTopologicalSort : public detail::TTopologicalSortCore<RNamedTopologicalNode<T>> {
  public:
    TNamedTopologicalSort() = default;

    // A node of that name gets the new element (answers false); otherwise a node is appended
    // (answers true).
    bool AddNode(const String& name, const T& element) {
        const std::int32_t index = IndexOfNode(name);
        if (index >= 0) {
            this->_Nodes[static_cast<std::size_t>(index)].Element = element;
            return false;
        }
        auto& node = this->AppendNode();
        node.NodeName = name;
        node.Element = element;
        return true;
    }
    // name depends on dependsOn. A name that is not a node is traced and the dependency
    // ignored; a dependency of a node on itself is ignored; duplicates are kept.
    void AddDependency(const String& name, const String& dependsOn) {
        const std::int32_t n = IndexOfNode(name);
        const std::int32_t d = IndexOfNode(dependsOn);
        if (n < 0) Trace(u"NamedTopologicalSort error: " + name + u" node noes not exist");
        if (d < 0) Trace(u"NamedTopologicalSort error: " + dependsOn + u" node noes not exist");
        if (n >= 0 && d >= 0) this->AddPair(n, d);
    }
    void DelDependency(const String& name, const String& dependsOn) {
        this->DelPair(IndexOfNode(name), IndexOfNode(dependsOn));
    }
    // Appends the elements not yet in output, in dependency order. A cycle sets CanBeSorted
    // false and raises Exception "Cycle (circular dependency) detected, cannot sort further!";
    // output is then left unchanged.
    void Sort(std::vector<T>& output) {
        std::vector<std::int32_t> order;
        if (!this->Eliminate(order))
            throw Exception(u"Cycle (circular dependency) detected, cannot sort further!");
        for (std::int32_t k : order) {
            const T& element = this->_Nodes[static_cast<std::size_t>(k)].Element;
            if (std::find(output.begin(), output.end(), element) == output.end())
                output.push_back(element);
        }
    }

  private:
    std::int32_t IndexOfNode(const String& name) const {
        for (std::int32_t k = 0; k < this->_NodeCount; ++k)
            if (this->_Nodes[static_cast<std::size_t>(k)].NodeName == name) return k;
        return -1;
    }
};

}  // namespace qz
