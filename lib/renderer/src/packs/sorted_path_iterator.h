#pragma once
// A walk over a sorted snapshot of a pack's paths. An iterator without a
// snapshot is the end; every iterator past its last path equals it.
#include <memory>
#include <string>
#include <vector>

#include "prismo/replacement/file_system.h"

namespace Prismo {

class SortedPathIterator : public FileSystemIteratorImplementation {
public:
    SortedPathIterator() = default;
    explicit SortedPathIterator(std::shared_ptr<const std::vector<std::string>> paths) : paths_(std::move(paths)) {}

    const std::string& currentPath() override { return (*paths_)[index_]; }
    void advance() override { index_++; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* o = dynamic_cast<const SortedPathIterator*>(&other);
        if (o == nullptr) return false;
        if (atEnd() || o->atEnd()) return atEnd() == o->atEnd();
        return paths_ == o->paths_ && index_ == o->index_;
    }

private:
    bool atEnd() const { return paths_ == nullptr || index_ >= paths_->size(); }

    std::shared_ptr<const std::vector<std::string>> paths_;
    size_t index_ = 0;
};

} // namespace Prismo
