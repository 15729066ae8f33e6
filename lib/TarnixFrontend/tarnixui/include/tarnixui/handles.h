#pragma once

// Generational handles of UI contexts and their resources.
//
// Layout of both: bits 0-11 slot within a page, 12-19 page, 20-29 the low 10
// bits of the slot's generation when the handle was issued, bit 30 set on
// element ids. 0xFFFFFFFF is the null handle.

#include <cstdint>
#include <string>

namespace Rml {
class ElementDocument;
}

namespace tarnixui {

class Element;
class Document;
class Style;

inline constexpr std::uint32_t null_handle = 0xFFFFFFFF;
inline constexpr std::uint32_t handle_index_mask = 0xFFFFF;
inline constexpr std::uint32_t handle_generation_shift = 20;
inline constexpr std::uint32_t handle_generation_mask = 0x3FF;
inline constexpr std::uint32_t element_tag_bit = 1u << 30;

struct ResourceId {
    std::uint32_t value = null_handle;

    bool is_null() const { return value == null_handle; }
    bool is_element() const { return (value & 0xC0000000u) == element_tag_bit; }
    bool operator==(const ResourceId&) const = default;
};

inline constexpr ResourceId null_resource{null_handle};

struct ContextId {
    std::uint32_t value = null_handle;

    bool is_null() const { return value == null_handle; }
    bool operator==(const ContextId&) const = default;

    // Opening makes this the calling thread's open context and holds its lock
    // until close. A thread has at most one context open.
    void open();
    // True when this call opened it (the caller then closes it).
    bool open_if_not_open();
    void close();

    Rml::ElementDocument* get_document();
    Document* get_root_element();
    Element* get_autofocus_element();
    void set_autofocus_element(Element* element);
    Element* get_last_focused_element();
    Element* get_focused_element();
    bool takes_input();
    bool takes_mouse();

    // Resources: all need this context open on the calling thread.
    ResourceId reserve_resource_id(bool is_element);
    Style* add_resource(ResourceId id, Style* owned);
    // Constructs T(id, args...) and stores it; returns it typed.
    template <typename T, typename... Args>
    T* create_element(Args&&... args);
    void add_loose_element(Element* element);
    void queue_element_update(ResourceId id);
    void queue_set_text(Element* element, std::string text);
    // The resource with this id, which must be in this context (fatal otherwise).
    Style* get_resource(ResourceId id);
    void destroy_resource(ResourceId id);
    void destroy_element(Element* element);
    // The once-per-frame update pass: queued Update events, then queued texts.
    void process_updates();
};

inline constexpr ContextId null_context{null_handle};

} // namespace tarnixui
