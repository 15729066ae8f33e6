// A context: a drawing surface holding documents, input state and focus.
#pragma once

#include <Rml/ElementDocument.h>
#include <Rml/Input.h>

namespace Rml {

class RenderInterface;
namespace detail {
class ContextInput;
class RenderContext;
} // namespace detail

class Context {
public:
    Context(const String& name, Vector2i dimensions, RenderInterface* render_interface);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const { return name_; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }
    // Pixels per dp unit.
    void SetDensityIndependentPixelRatio(float ratio);
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // A new, hidden document with a root of `tag`; plugins hear of it.
    ElementDocument* CreateDocument(const String& tag = "body");
    void UnloadDocument(ElementDocument* document);
    void UnloadAllDocuments();
    int GetNumDocuments() const;
    ElementDocument* GetDocument(int index);
    ElementDocument* GetDocument(const String& id);

    // Style, then layout, then per-element updates; call before Render.
    bool Update();
    // Emits the frame's geometry to the render interface.
    bool Render();

    Element* GetFocusElement();
    Element* GetHoverElement();
    Element* GetRootElement();
    Element* GetElementAtPoint(Vector2f point, const Element* ignore = nullptr);

    // Input. Each returns true when an element took the event.
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
    bool ProcessMouseLeave();
    bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
    bool ProcessTextInput(const String& text);
    Vector2i GetMousePosition() const { return mouse_position_; }

    RenderInterface* GetRenderInterface() const { return render_interface_; }

    // Engine-internal.
    detail::ContextInput& GetInput() { return *input_; }
    detail::RenderContext& GetRenderContext() { return *render_; }
    Element* GetDocumentsRoot() { return root_.get(); }
    void RequestFullLayout() { layout_dirty_ = true; }
    bool IsLayoutDirty() const { return layout_dirty_; }
    // Forces style and layout of every element; for benchmarks and tests.
    void ForceRelayout();

private:
    friend class detail::ContextInput;
    String name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1;
    Vector2i mouse_position_{-1, -1};
    RenderInterface* render_interface_;
    ElementPtr root_;
    UniquePtr<detail::ContextInput> input_;
    UniquePtr<detail::RenderContext> render_;
    bool layout_dirty_ = true;
};

} // namespace Rml
