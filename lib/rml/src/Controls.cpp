#include <Rml/Controls.h>
namespace Rml {
ElementFormControlInput::ElementFormControlInput(const String& t) : Element(t) {}
ElementFormControlInput::~ElementFormControlInput() = default;
void ElementFormControlInput::OnAttributeChange(const ElementAttributes&) {}
void ElementFormControlInput::ProcessDefaultAction(Event&) {}
bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f&, float&) { return false; }
ElementFormControlSelect::ElementFormControlSelect(const String& t) : Element(t) {}
ElementFormControlSelect::~ElementFormControlSelect() = default;
void ElementFormControlSelect::OnChildAdd(Element*) {}
void ElementFormControlSelect::OnChildRemove(Element*) {}
void ElementFormControlSelect::ProcessDefaultAction(Event&) {}
}
