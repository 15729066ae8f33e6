/* The test game's marker mod: a return hook on the game's marker colour
   (func_80026500) puts a colour of its own in the game's fill colour word,
   made by the mod's native library. On its first call it shows a button
   through the UI's exports; a click on it, run on the game thread by the
   game's swap routine, changes the colour and hides the button again. Each
   call also moves the mod's crosshair, which the game draws where the mod's
   record in the game's memory says, and reports it as live crosshair 1. */

extern unsigned marker_fill_colour(unsigned rgba8); /* the native library's */
extern unsigned tarnixui_create_context(void);
extern void tarnixui_show_context(unsigned context);
extern void tarnixui_hide_context(unsigned context);
extern unsigned tarnixui_create_button(unsigned context, const char* text);
extern void tarnixui_register_callback(unsigned context, unsigned element, void (*function)(void), unsigned user);
extern int tarnix_printf(const char* format, ...);
extern void kvn_set_live_reticle(unsigned slot, const void* record);

#define NONE 0xFFFFFFFFu
#define CLICK 1
#define GAME_FRAME (*(volatile unsigned*)0x80200A00)
#define MARKER_FILL (*(volatile unsigned*)0x80207F00)
/* The game draws the mod's crosshair from these: shown, x, y (HUD units). */
#define CROSSHAIR_SHOWN (*(volatile unsigned*)0x80207F10)
#define CROSSHAIR_X (*(volatile float*)0x80207F14)
#define CROSSHAIR_Y (*(volatile float*)0x80207F18)

static unsigned context = NONE;
static unsigned colour = 0x00FFFFFF; /* cyan, until the click */

/* The crosshair as kvn_set_live_reticle reads it: it sweeps along y = 60,
   3 units a game frame, from x = -60 to 60 and back. */
static struct {
    float x, y, velocity_x, velocity_y, limit_x, limit_y;
    unsigned shown;
} crosshair = {-60.0f, 60.0f, 3.0f, 0.0f, 160.0f, 120.0f, 1};

static void move_crosshair(void) {
    crosshair.x += crosshair.velocity_x;
    if (crosshair.x >= 60.0f || crosshair.x <= -60.0f) crosshair.velocity_x = -crosshair.velocity_x;
    kvn_set_live_reticle(1, &crosshair);
    CROSSHAIR_X = crosshair.x;
    CROSSHAIR_Y = crosshair.y;
    CROSSHAIR_SHOWN = 1;
}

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
    move_crosshair();
}
