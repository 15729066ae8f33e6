/*
 * Keeps the lists that symbols are referred to by index, together with maps that lead from a name
 * back to an index. Each new index is the size of its list just before the push. A dependency has
 * to be added before its imports and events, because its slot in both per-dependency tables is
 * created along with it.
 */
#include "hexfold/symbol_context.h"

namespace Hexfold {

bool SymbolContext::add_dependency(const std::string& id) {
    if (dependencies_by_name.contains(id)) {
        return false;
    }
    dependencies_by_name.emplace(id, dependencies.size());
    dependencies.push_back(id);
    // Both tables grow in step with `dependencies`, so one index selects the dependency and its
    // maps.
    dependency_events_by_name.emplace_back();
    imports_by_name.emplace_back();
    return true;
}

void SymbolContext::add_import(const std::string& name, std::size_t dependency_index) {
    imports_by_name[dependency_index].emplace(name, imports.size());
    imports.push_back({{name, static_cast<std::int16_t>(kSectionImport), 0, true}, dependency_index});
}

bool SymbolContext::add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& index) {
    // A repeated name is no failure: it yields the index given the first time.
    if (dependency_index >= dependencies.size()) {
        return false;
    }
    auto& by_name = dependency_events_by_name[dependency_index];
    if (auto found = by_name.find(name); found != by_name.end()) {
        index = found->second;
        return true;
    }
    index = dependency_events.size();
    dependency_events.push_back({dependency_index, name});
    by_name.emplace(name, index);
    return true;
}

void SymbolContext::add_callback(std::size_t dependency_event_index, std::size_t function_index) {
    callbacks.push_back({function_index, dependency_event_index});
}

void SymbolContext::add_event(const std::string& name) {
    reference_symbols_by_name.emplace(name, SymbolReference{static_cast<std::int16_t>(kSectionEvent), events.size()});
    events.push_back({name, static_cast<std::int16_t>(kSectionEvent), 0, true});
}

} // namespace Hexfold
