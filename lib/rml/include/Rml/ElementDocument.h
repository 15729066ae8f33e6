// A document: the root of one tree inside a context, built in code.
#pragma once

#include <Rml/Element.h>
#include <Rml/StyleSheet.h>

namespace Rml {

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

class ElementDocument : public Element {
public:
    explicit ElementDocument(const String& tag);
    ~ElementDocument() override;

    // Creates an element of `tag` through the registered instancers; not yet in the tree.
    ElementPtr CreateElement(const String& tag);
    ElementPtr CreateTextNode(const String& text);

    // Shows the document and dispatches "show"; with FocusFlag::Auto the first element
    // marked "autofocus" takes the focus, else the document unless the focus is already
    // inside it. Hide dispatches "hide".
    void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
    void Hide();
    void Close();
    void PullToFront();
    void PushToBack();
    bool IsModal() const;

    void SetStyleSheetContainer(SharedPtr<StyleSheetContainer> sheet);
    const SharedPtr<StyleSheetContainer>& GetStyleSheetContainer() const;

    // Relative sources (images, SVGs) resolve against this URL's folder.
    void SetSourceURL(const String& url);
    const String& GetSourceURL() const;
    String ResolvePath(const String& source) const;

    void SetTitle(const String& title);
    const String& GetTitle() const;

    void ProcessDefaultAction(Event& event) override;

private:
    SharedPtr<StyleSheetContainer> sheet_;
    String source_url_;
    String title_;
    bool modal_ = false;
};

} // namespace Rml
