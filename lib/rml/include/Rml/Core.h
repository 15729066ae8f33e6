// Start-up, contexts, fonts and global registrations.
#pragma once

#include <Rml/Context.h>
#include <Rml/ElementDocument.h>
#include <Rml/Factory.h>
#include <Rml/Plugin.h>
#include <Rml/RenderInterface.h>
#include <Rml/StyleSheet.h>
#include <Rml/SystemInterface.h>

namespace Rml {

// Interfaces are not owned and must outlive Shutdown.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

bool Initialise();
void Shutdown();

// With no render interface, the one given to SetRenderInterface is used.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);
int GetNumContexts();

// Registers a font file. Family, style and weight come from the file; `weight`
// other than Auto overrides the file's weight. Fallback faces are searched, in
// the order registered, for characters that a requested face lacks.
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto);
bool LoadFontFace(const byte* data, int data_size, const String& family, Style::FontStyle style,
                  Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);

// Releases the texture loaded for `source` in every render interface; true when one did.
bool ReleaseTexture(const String& source);
void ReleaseTextures();

} // namespace Rml
