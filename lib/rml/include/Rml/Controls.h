// Form controls: the one-line text input and the drop-down select.
#pragma once

#include <Rml/Element.h>

namespace Rml {

// <input type="text"> and <input type="password">: one line of editable text with a
// caret, a selection and the clipboard. The value lives in the "value" attribute;
// every edit dispatches "change" with a "value" parameter, and so does Return, with
// "linebreak" set. Keys other than Tab, and caret moves off either end, stop here.
// The element carries its type ("text", "password") as a class.
class ElementFormControlInput : public Element {
public:
    explicit ElementFormControlInput(const String& tag);
    ~ElementFormControlInput() override;

    String GetValue() const;
    void SetValue(const String& value);
    bool IsPassword() const;
    // Byte offsets into the value.
    int GetCaretIndex() const { return caret_; }
    void SetCaretIndex(int index);
    void SetSelectionRange(int start, int end);
    void GetSelection(int* start, int* end, String* selected_text) const;
    // What is drawn: the value, or one '*' per character in password mode.
    String GetDisplayText() const;
    // Horizontal shift of the text so that the caret stays in view.
    float GetTextScroll() const { return text_scroll_; }
    void SetTextScroll(float scroll) { text_scroll_ = scroll; }

    void OnAttributeChange(const ElementAttributes& changed) override;
    void ProcessDefaultAction(Event& event) override;
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;

private:
    void edit(const String& replacement); // replaces the selection (or inserts at the caret)
    void move_caret(int to, bool select);
    void dispatch_change();
    int index_from_x(float x);

    int caret_ = 0;
    int anchor_ = 0; // selection is [min(anchor, caret), max(anchor, caret))
    float text_scroll_ = 0;
    bool updating_value_ = false;
    String type_class_ = "text";
};

// <select> with <option value="..."> children. Internal children "selectvalue" (a copy
// of the chosen option's content, refreshed at each update, without ids), "selectarrow"
// and "selectbox" (the list, visible while open) can be styled by tag. While the list
// is shown, "selectvalue" carries the class "checked", and it and "selectarrow" the
// :checked state. A choice sets the "value" attribute and dispatches "change"; Up and
// Down choose the neighbouring option, Return opens and closes the list.
class ElementFormControlSelect : public Element {
public:
    explicit ElementFormControlSelect(const String& tag);
    ~ElementFormControlSelect() override;

    String GetValue() const;
    // Chooses the first option with this value; no "change" is dispatched.
    void SetValue(const String& value);
    int GetSelection() const { return selection_; }
    void SetSelection(int index);
    int GetNumOptions();
    Element* GetOption(int index);
    void ShowSelectBox();
    void HideSelectBox();
    bool IsSelectBoxVisible() const { return open_; }

    void OnChildAdd(Element* child) override;
    void OnChildRemove(Element* child) override;
    void OnUpdate() override;
    void ProcessDefaultAction(Event& event) override;

private:
    void choose(int index, bool dispatch);
    void refresh_value();
    void set_open(bool open);

    Element* value_element_;
    Element* arrow_element_;
    Element* box_element_;
    int selection_ = -1;
    bool open_ = false;
    String shown_rml_;    // what selectvalue holds a copy of
    bool chosen_ = false; // a value was chosen or set
};

} // namespace Rml
