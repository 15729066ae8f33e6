#include "RenderContext.h"
namespace Rml::detail {
struct RenderContext::Impl {};
RenderContext::RenderContext(Context& c, RenderInterface* r) : context_(c), render_interface_(r) {}
RenderContext::~RenderContext() = default;
void RenderContext::render() {}
bool RenderContext::release(const String&) { return false; }
void RenderContext::release_all() {}
}
