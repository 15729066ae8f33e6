// The text input and the select control.
#include "ElementState.h"
#include "FontEngine.h"

#include <Rml/Context.h>
#include <Rml/Controls.h>
#include <Rml/Core.h>
#include <Rml/ElementDocument.h>

#include <algorithm>

namespace Rml {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int next_index(const String& s, int i) {
    if (i >= int(s.size())) return int(s.size());
    ++i;
    while (i < int(s.size()) && continuation(s[size_t(i)])) ++i;
    return i;
}

int prev_index(const String& s, int i) {
    if (i <= 0) return 0;
    --i;
    while (i > 0 && continuation(s[size_t(i)])) --i;
    return i;
}

bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || continuation(c) || (static_cast<unsigned char>(c) >= 0xC0);
}

} // namespace

// ---- Text input ---------------------------------------------------------------------

// The input carries the class of its type, as style sheets select input.text and input.password.
ElementFormControlInput::ElementFormControlInput(const String& tag) : Element(tag) { SetClass(type_class_, true); }
ElementFormControlInput::~ElementFormControlInput() = default;

String ElementFormControlInput::GetValue() const { return GetAttribute<String>("value", ""); }

void ElementFormControlInput::SetValue(const String& value) {
    updating_value_ = true;
    SetAttribute("value", Variant(value));
    updating_value_ = false;
    caret_ = anchor_ = int(value.size());
    detail::mark_layout_dirty(this);
}

bool ElementFormControlInput::IsPassword() const { return GetAttribute<String>("type", "text") == "password"; }

void ElementFormControlInput::SetCaretIndex(int index) {
    String v = GetValue();
    caret_ = anchor_ = std::clamp(index, 0, int(v.size()));
    while (caret_ > 0 && caret_ < int(v.size()) && continuation(v[size_t(caret_)])) --caret_, --anchor_;
}

void ElementFormControlInput::SetSelectionRange(int start, int end) {
    String v = GetValue();
    anchor_ = std::clamp(start, 0, int(v.size()));
    caret_ = std::clamp(end, 0, int(v.size()));
}

void ElementFormControlInput::GetSelection(int* start, int* end, String* text) const {
    int s = std::min(anchor_, caret_), e = std::max(anchor_, caret_);
    if (start) *start = s;
    if (end) *end = e;
    if (text) *text = GetValue().substr(size_t(s), size_t(e - s));
}

String ElementFormControlInput::GetDisplayText() const {
    String v = GetValue();
    if (!IsPassword()) return v;
    String masked;
    for (char c : v)
        if (!continuation(c)) masked += '*';
    return masked;
}

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed) {
    if (changed.count("type")) {
        String type = GetAttribute<String>("type", "text");
        if (type.empty()) type = "text";
        if (type != type_class_) {
            SetClass(type_class_, false);
            type_class_ = type;
            SetClass(type_class_, true);
        }
    }
    if (changed.count("value") && !updating_value_) {
        int n = int(GetValue().size());
        caret_ = std::min(caret_, n);
        anchor_ = std::min(anchor_, n);
    }
    detail::mark_layout_dirty(this);
}

bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
    const ComputedValues& cv = GetComputedValues();
    dimensions = Vector2f(cv.font_size * 10.f, cv.line_height);
    ratio = 0;
    return true;
}

void ElementFormControlInput::dispatch_change() { DispatchEvent(EventId::Change, {{"value", Variant(GetValue())}}); }

void ElementFormControlInput::edit(const String& replacement) {
    String v = GetValue();
    int s = std::min(anchor_, caret_), e = std::max(anchor_, caret_);
    v.replace(size_t(s), size_t(e - s), replacement);
    updating_value_ = true;
    SetAttribute("value", Variant(v));
    updating_value_ = false;
    caret_ = anchor_ = s + int(replacement.size());
    dispatch_change();
}

void ElementFormControlInput::move_caret(int to, bool select) {
    caret_ = std::clamp(to, 0, int(GetValue().size()));
    if (!select) anchor_ = caret_;
}

int ElementFormControlInput::index_from_x(float x) {
    // x is relative to the content box; the text may be scrolled left.
    const ComputedValues& cv = GetComputedValues();
    detail::FontHandle font = detail::get_font(cv.font_family, cv.font_style, cv.font_weight, cv.font_size);
    String value = GetValue();
    std::vector<std::pair<int, float>> stops;
    detail::caret_stops(font, GetDisplayText(), cv.letter_spacing, stops);
    // A password shows one '*' per character: the n-th stop is the n-th character's offset.
    std::vector<int> offsets;
    if (IsPassword())
        for (int i = 0;; i = next_index(value, i)) {
            offsets.push_back(i);
            if (i >= int(value.size())) break;
        }
    x += text_scroll_;
    int best = 0;
    float best_d = std::abs(x);
    for (auto& [offset, pen] : stops) {
        int index =
            IsPassword() ? (size_t(offset) < offsets.size() ? offsets[size_t(offset)] : int(value.size())) : offset;
        if (std::abs(pen - x) < best_d) best_d = std::abs(pen - x), best = index;
    }
    return best;
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    if (event.GetTargetElement() != this || HasAttribute("disabled")) return;
    switch (event.GetId()) {
    case EventId::Keydown: {
        int key = event.GetParameter<int>("key_identifier", 0);
        bool shift = event.GetParameter<bool>("shift_key", false);
        bool ctrl = event.GetParameter<bool>("ctrl_key", false);
        String v = GetValue();
        int n = int(v.size());
        bool collapsed = anchor_ == caret_;
        // Every key is the input's except Tab and caret moves that would leave the text:
        // those go on, so that navigation can take the focus elsewhere.
        bool keep = true;
        switch (key) {
        case Input::KI_TAB: keep = false; break;
        case Input::KI_UP:
            if (collapsed && caret_ == 0)
                keep = false;
            else
                move_caret(0, shift);
            break;
        case Input::KI_DOWN:
            if (collapsed && caret_ == n)
                keep = false;
            else
                move_caret(n, shift);
            break;
        case Input::KI_RETURN:
        case Input::KI_NUMPADENTER:
            // One line: Return commits instead of breaking the line.
            DispatchEvent(EventId::Change, {{"value", Variant(v)}, {"linebreak", Variant(true)}});
            break;
        case Input::KI_LEFT:
            if (collapsed && caret_ == 0)
                keep = false;
            else if (!shift && anchor_ != caret_)
                move_caret(std::min(anchor_, caret_), false);
            else if (ctrl) {
                int i = caret_;
                while (i > 0 && !is_word(v[size_t(i - 1)])) --i;
                while (i > 0 && is_word(v[size_t(i - 1)])) --i;
                move_caret(i, shift);
            } else {
                move_caret(prev_index(v, caret_), shift);
            }
            break;
        case Input::KI_RIGHT:
            if (collapsed && caret_ == n)
                keep = false;
            else if (!shift && anchor_ != caret_)
                move_caret(std::max(anchor_, caret_), false);
            else if (ctrl) {
                int i = caret_, n = int(v.size());
                while (i < n && !is_word(v[size_t(i)])) ++i;
                while (i < n && is_word(v[size_t(i)])) ++i;
                move_caret(i, shift);
            } else {
                move_caret(next_index(v, caret_), shift);
            }
            break;
        case Input::KI_HOME: move_caret(0, shift); break;
        case Input::KI_END: move_caret(int(v.size()), shift); break;
        case Input::KI_BACK:
            if (anchor_ == caret_) anchor_ = prev_index(v, caret_);
            if (anchor_ != caret_) edit("");
            break;
        case Input::KI_DELETE:
            if (anchor_ == caret_) anchor_ = next_index(v, caret_);
            if (anchor_ != caret_) edit("");
            break;
        case Input::KI_A:
            if (!ctrl) break;
            anchor_ = 0;
            caret_ = int(v.size());
            break;
        case Input::KI_C:
        case Input::KI_X:
            if (!ctrl) break;
            // Password text never reaches the clipboard.
            if (!IsPassword() && anchor_ != caret_) {
                String selected;
                GetSelection(nullptr, nullptr, &selected);
                GetSystemInterface()->SetClipboardText(selected);
                if (key == Input::KI_X) edit("");
            }
            break;
        case Input::KI_V: {
            if (!ctrl) break;
            String text;
            GetSystemInterface()->GetClipboardText(text);
            String line;
            for (char c : text)
                if (c != '\n' && c != '\r') line += c;
            edit(line);
            break;
        }
        default: break;
        }
        if (keep) {
            detail::mark_layout_dirty(this);
            event.StopPropagation();
        }
        break;
    }
    case EventId::Textinput: {
        String text = event.GetParameter<String>("text", "");
        String clean;
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
        if (!clean.empty()) edit(clean);
        event.StopPropagation();
        break;
    }
    case EventId::Mousedown: {
        if (event.GetParameter<int>("button", 0) != 0) break;
        Vector2f content = GetAbsoluteOffset(BoxArea::Content);
        float x = event.GetParameter<float>("mouse_x", 0) - content.x;
        move_caret(index_from_x(x), event.GetParameter<bool>("shift_key", false));
        break;
    }
    case EventId::Focus: {
        // The caret starts after the text; a press that brought the focus moves it to the
        // pointer right after.
        move_caret(int(GetValue().size()), false);
        detail::mark_layout_dirty(this);
        Vector2f p = GetAbsoluteOffset(BoxArea::Content);
        GetSystemInterface()->ActivateKeyboard(p, GetComputedValues().line_height);
        break;
    }
    case EventId::Blur: GetSystemInterface()->DeactivateKeyboard(); break;
    default: break;
    }
}

// ---- Select -------------------------------------------------------------------------

namespace {

// The select's part in a click, as in RmlUi: the select hears clicks in the capture phase
// and each of its options in the bubble phase. A click on an option chooses it and goes
// no further, so the select and what holds it do not see it bubble; any other click on
// the select opens or closes the list and goes on.
class SelectClicks : public EventListener {
public:
    void ProcessEvent(Event& event) override {
        Element* current = event.GetCurrentElement();
        if (current->GetTagName() == "option") {
            auto* select = current->GetParentNode()
                               ? dynamic_cast<ElementFormControlSelect*>(current->GetParentNode()->GetParentNode())
                               : nullptr;
            if (!select || select->HasAttribute("disabled") || current->HasAttribute("disabled")) return;
            for (int i = 0; i < select->GetNumOptions(); ++i)
                if (select->GetOption(i) == current) {
                    select->SetSelection(i);
                    select->DispatchEvent(EventId::Change, {{"value", Variant(select->GetValue())}});
                }
            event.StopPropagation();
            select->HideSelectBox();
            // The press focused the option; the select keeps the focus.
            select->Focus();
            return;
        }
        auto* select = dynamic_cast<ElementFormControlSelect*>(current);
        if (!select || select->HasAttribute("disabled")) return;
        for (Element* e = event.GetTargetElement(); e && e != select; e = e->GetParentNode())
            if (e->GetTagName() == "selectbox") return;
        if (select->IsSelectBoxVisible())
            select->HideSelectBox();
        else
            select->ShowSelectBox();
    }
};

// One for every select; never destroyed, as elements may outlive any static.
EventListener& select_clicks() {
    static EventListener* listener = new SelectClicks;
    return *listener;
}

} // namespace

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : Element(tag) {
    value_element_ = AppendChild(std::make_unique<Element>("selectvalue"), false);
    arrow_element_ = AppendChild(std::make_unique<Element>("selectarrow"), false);
    box_element_ = AppendChild(std::make_unique<Element>("selectbox"), false);
    // Closed, the list is invisible rather than gone, so that its options inherit the
    // visibility and navigation passes them by.
    box_element_->SetProperty(PropertyId::Visibility, Property(int(Style::Visibility::Hidden), Unit::KEYWORD));
    box_element_->SetProperty(PropertyId::ZIndex, Property(100.f, Unit::NUMBER));
    AddEventListener(EventId::Click, &select_clicks(), true);
}

ElementFormControlSelect::~ElementFormControlSelect() = default;

void ElementFormControlSelect::OnChildAdd(Element* child) {
    // Options added to the select live in its list box.
    if (child->GetParentNode() == this && child->GetTagName() == "option") {
        ElementPtr owned = RemoveChild(child);
        box_element_->AppendChild(std::move(owned));
        child->AddEventListener(EventId::Click, &select_clicks());
        if (selection_ < 0 && child->HasAttribute("selected")) choose(GetNumOptions() - 1, false);
    }
}

void ElementFormControlSelect::OnChildRemove(Element*) {}

int ElementFormControlSelect::GetNumOptions() {
    int n = 0;
    for (int i = 0; i < box_element_->GetNumChildren(); ++i) n += box_element_->GetChild(i)->GetTagName() == "option";
    return n;
}

Element* ElementFormControlSelect::GetOption(int index) {
    for (int i = 0, k = 0; i < box_element_->GetNumChildren(); ++i) {
        Element* c = box_element_->GetChild(i);
        if (c->GetTagName() != "option") continue;
        if (k++ == index) return c;
    }
    return nullptr;
}

String ElementFormControlSelect::GetValue() const { return GetAttribute<String>("value", ""); }

void ElementFormControlSelect::SetValue(const String& value) {
    for (int i = 0; i < GetNumOptions(); ++i)
        if (GetOption(i)->GetAttribute<String>("value", "") == value) {
            choose(i, false);
            return;
        }
    selection_ = -1;
    chosen_ = true;
    SetAttribute("value", Variant(value));
    refresh_value();
}

void ElementFormControlSelect::SetSelection(int index) { choose(index, false); }

void ElementFormControlSelect::choose(int index, bool dispatch) {
    Element* option = GetOption(index);
    if (!option) return;
    for (int i = 0; i < GetNumOptions(); ++i) GetOption(i)->SetPseudoClass("checked", i == index);
    selection_ = index;
    chosen_ = true;
    String value = option->GetAttribute<String>("value", "");
    SetAttribute("value", Variant(value));
    refresh_value();
    if (dispatch) DispatchEvent(EventId::Change, {{"value", Variant(value)}});
}

namespace {
// The shown copy of an option must not claim the option's ids.
void strip_ids(Element* e) {
    if (!e->GetId().empty()) e->SetId("");
    for (int i = 0; i < e->GetNumChildren(true); ++i) strip_ids(e->GetChild(i));
}
} // namespace

void ElementFormControlSelect::refresh_value() {
    Element* option = GetOption(selection_);
    String rml = option ? option->GetInnerRML() : String();
    if (rml == shown_rml_) return;
    shown_rml_ = rml;
    value_element_->SetInnerRML(rml);
    strip_ids(value_element_);
}

void ElementFormControlSelect::OnUpdate() {
    // Until something is chosen, the option marked selected is, wherever it was marked.
    if (!chosen_)
        for (int i = 0; i < GetNumOptions(); ++i)
            if (GetOption(i)->HasAttribute("selected")) {
                choose(i, false);
                break;
            }
    // The chosen option's content may have changed since it was chosen.
    refresh_value();
}

void ElementFormControlSelect::set_open(bool open) {
    if (open == open_) return;
    open_ = open;
    box_element_->SetProperty(
        PropertyId::Visibility,
        Property(int(open ? Style::Visibility::Visible : Style::Visibility::Hidden), Unit::KEYWORD));
    value_element_->SetClass("checked", open);
    value_element_->SetPseudoClass("checked", open);
    arrow_element_->SetPseudoClass("checked", open);
}

void ElementFormControlSelect::ShowSelectBox() { set_open(true); }
void ElementFormControlSelect::HideSelectBox() { set_open(false); }

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
    if (HasAttribute("disabled")) return;
    Element* target = event.GetTargetElement();
    switch (event.GetId()) {
    case EventId::Blur:
        // Sent when the focus leaves the select and everything in it; the value stays.
        if (target == this) HideSelectBox();
        break;
    case EventId::Keydown: {
        bool inside = false;
        for (Element* e = target; e && !inside; e = e->GetParentNode()) inside = e == this;
        if (!inside) break;
        int key = event.GetParameter<int>("key_identifier", 0);
        if (key == Input::KI_UP || key == Input::KI_DOWN) {
            // Open or closed, the arrows step through the options and report each step.
            int step = key == Input::KI_UP ? -1 : 1;
            int n = GetNumOptions();
            int next = selection_ + step;
            while (next >= 0 && next < n && GetOption(next)->HasAttribute("disabled")) next += step;
            if (next >= 0 && next < n && next != selection_) choose(next, true);
            event.StopPropagation();
        } else if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
            // As in RmlUi, Enter clicks the select, which opens or closes the list.
            event.StopPropagation();
            Click();
        }
        // Escape is not the select's: it goes on to whatever closes the page.
        break;
    }
    default: break;
    }
}

} // namespace Rml
