#pragma once

// The assign-players modal: one card per possible player, joined by pressing
// a controller button or a key, with "Confirm", "Retry" and "Keep players".
// It shows the player assignment of input mapping, polls it every frame and
// calls its operations; the assignment itself decides who joins.
//
// Threads: built, opened and updated on the UI thread. Closing comes from
// player assignment on the main thread's event pump: the modal lives until the
// UI shuts down, and close takes the modal's context for the time it needs.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/document.h>
#include <tarnixui/mapping_widgets.h>

#include <atomic>
#include <vector>

namespace tarnixui {

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Document* parent);
    ~AssignPlayersModal() override;

    void update_buttons();
    void set_focus_sink_active(bool active);
    void render_player_cards();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "AssignPlayersModal"; }

    bool is_shown() const { return shown.load(); }
    Element* get_card_area() const { return card_area; }
    Element* get_focus_sink() const { return focus_sink; }
    const std::vector<PlayerCard*>& get_cards() const { return cards; }
    Button* get_keep_button() const { return keep_button; }
    Button* get_retry_button() const { return retry_button; }
    Button* get_confirm_button() const { return confirm_button; }

private:
    friend void open_assign_players_modal();
    friend void close_assign_players_modal();
    void retry();

    std::atomic<bool> shown{false};
    Element* card_area = nullptr;
    Element* focus_sink = nullptr;
    std::vector<PlayerCard*> cards;
    Button* keep_button = nullptr;
    Button* retry_button = nullptr;
    Button* confirm_button = nullptr;
};

// UI start-up, once: a context of its own holding the modal.
void init_assign_players_modal();
ContextId get_assign_players_modal_context_id();
AssignPlayersModal* get_assign_players_modal();
// UI thread; nothing without a modal.
void open_assign_players_modal();
// Any thread (player assignment calls it from the event pump); nothing
// without a modal.
void close_assign_players_modal();

} // namespace tarnixui
