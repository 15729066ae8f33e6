/* The test game's marker mod: a return hook on the game's marker colour
   (func_80026500) puts a colour of its own in the game's fill colour word,
   made by the mod's native library. On its first call it shows a button
   through the UI's exports; a click on it, run on the game thread by the
   game's swap routine, changes the colour and hides the button again. */

extern unsigned marker_fill_colour(unsigned rgba8); /* the native library's */
extern unsigned tarnixui_create_context(void);
extern void tarnixui_show_context(unsigned context);
extern void tarnixui_hide_context(unsigned context);
extern unsigned tarnixui_create_button(unsigned context, const char* text);
extern void tarnixui_register_callback(unsigned context, unsigned element, void (*function)(void), unsigned user);
extern int tarnix_printf(const char* format, ...);

#define NONE 0xFFFFFFFFu
#define CLICK 1
#define GAME_FRAME (*(volatile unsigned*)0x80200A00)
#define MARKER_FILL (*(volatile unsigned*)0x80207F00)

static unsigned context = NONE;
static unsigned colour = 0x00FFFFFF; /* cyan, until the click */

/* The button's events: a0 the element, a1 the event record, a2 the user value. */
void marker_pressed(unsigned element, const unsigned* event, unsigned user) {
    (void)element;
    if (event[0] != CLICK) return;
    colour = user;
    tarnixui_hide_context(context);
    tarnix_printf("marker mod: clicked in game frame %d\n", GAME_FRAME);
}

void marker_recolour(void) {
    if (context == NONE) {
        context = tarnixui_create_context();
        const unsigned button = tarnixui_create_button(context, "Recolour");
        tarnixui_register_callback(context, button, (void (*)(void))marker_pressed, 0xFFFFFFFF /* white */);
        tarnixui_show_context(context);
    }
    MARKER_FILL = marker_fill_colour(colour);
}
