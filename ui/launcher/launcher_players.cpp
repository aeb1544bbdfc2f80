// The profiles page and the active profile the main page and the play hand-over ask for.
#include "ui/launcher/launcher_players.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "ui/launcher/launcher_look.h"
#include "ui/launcher/launcher_players_int.h"
#include "ui/text/ui_text.h"

namespace {

// Draws the profiles page and keeps its state between frames in one global. The rows are a copy of
// what the profile store lists, so a change goes to the store first and reload then refreshes the
// copy. Which profile is active is not kept here but looked up by id from the KZV_PLAYER setting.
// Removal takes two steps: the row records an id and opens a popup, and the popup does the work.
struct PageState {
  char base[2048];
  Player list[PLAYERS_MAX];
  // Text being typed in each row's name field, kept apart from the stored name so that the two can
  // be compared.
  char edit[PLAYERS_MAX][PLAYER_NAME_CAP];
  // 0 also means not loaded yet, which makes the page and launcher_players_active try a reload.
  int n;
  char fresh[PLAYER_NAME_CAP];
  char removing[PLAYER_ID_CAP];
  // Set by the last create, rename or removal; the failure text stays on the page until one of
  // them succeeds.
  int failed;
  bool started;  // the start requests (KZV_LAUNCHER_PLAYER_NEW, _PICK) were taken
};

PageState P;

void reload(void) {
  P.n = P.base[0] ? players_list(P.base, P.list, PLAYERS_MAX) : 0;
  // A negative result from the store counts as an empty list.
  if (P.n < 0) P.n = 0;
  // Overwrites every row's field, so a name still being typed is lost on reload.
  for (int i = 0; i < P.n; i++) snprintf(P.edit[i], sizeof P.edit[i], "%s", P.list[i].name);
}

// An unset choice reads as "", which is also the id of the row that cannot be removed.
const char *chosen_id(void) {
  const char *v = cfg_get("KZV_PLAYER");
  return v ? v : "";
}

void choose(const char *id) {
  cfg_set("KZV_PLAYER", id);
  cfg_save();
  rt_log("players: the next start plays player '%s'", id);
}

// Makes a profile of the cleaned name; chooses it when it was made.
void create(const char *name) {
  char id[PLAYER_ID_CAP] = "";
  const bool ok = player_create(P.base, name, id, sizeof id) != 0;
  P.failed = !ok;
  if (ok) choose(id);
}

float button_width(const char *a, const char *b) {
  const float wa = ImGui::CalcTextSize(a).x, wb = ImGui::CalcTextSize(b).x;
  // Wide enough for the longer caption, so the button keeps its size when its caption changes
  // between the two.
  return (wa > wb ? wa : wb) + 4 * ImGui::GetStyle().FramePadding.x;
}

// Called each frame, whether or not the popup is open; it returns early while closed.
void confirmation(void) {
  if (!ImGui::BeginPopupModal("##player_remove", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove))
    return;
  const char *name = "";
  for (int i = 0; i < P.n; i++)
    if (strcmp(P.list[i].id, P.removing) == 0) name = P.list[i].name;
  char text[512];
  snprintf(text, sizeof text, menu_text(UI_PLAYER_CONFIRM), name);
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  if (ImGui::Button(menu_text(UI_PLAYER_REMOVE))) {
    // The chosen profile goes: player 1 plays next, chosen before the folder moves.
    if (strcmp(chosen_id(), P.removing) == 0) choose("");
    // The id must still be in P.removing here, and is cleared only after the removal and the
    // reload.
    P.failed = !player_remove(P.base, P.removing);
    reload();
    P.removing[0] = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(menu_text(UI_LAUNCH_BACK))) {
    P.removing[0] = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void launcher_players_test_reset(void) { P = PageState{}; }

const char *launcher_players_removing(void) { return P.removing; }

void launcher_players_set_base(const char *base) {
  snprintf(P.base, sizeof P.base, "%s", base ? base : "");
  if (P.base[0]) reload();
}

const Player *launcher_players_active(void) {
  if (P.n == 0 && P.base[0]) reload();
  const char *id = chosen_id();
  // An id that matches no row falls back to the first one. The pointer leads into P.list, so a
  // later reload can change what it shows.
  for (int i = 0; i < P.n; i++)
    if (strcmp(P.list[i].id, id) == 0) return &P.list[i];
  return P.n ? &P.list[0] : nullptr;
}

void launcher_player_dir(char *out, size_t cap) {
  if (!cap) return;
  out[0] = 0;
  if (P.base[0]) player_active_dir(P.base, out, cap);
}

const char *launcher_player_name(void) {
  const Player *p = launcher_players_active();
  return p ? p->name : "Player";
}

void launcher_players_page(float scale, float bottom) {
  const float s = scale;
  if (P.n == 0 && P.base[0]) reload();
  if (!P.started) {
    // Set before the requests are handled, so a failed one is not repeated on the next frame.
    P.started = true;
    const char *fresh = getenv("KZV_LAUNCHER_PLAYER_NEW");
    if (fresh) {
      create(fresh);
      reload();
    }
    // Handled after the new profile, so an explicit pick wins over the choice create makes.
    if (const char *pick = getenv("KZV_LAUNCHER_PLAYER_PICK")) choose(pick);
  }
  ImGui::BeginChild("##players_body", ImVec2(0, -bottom));
  ImGui::PushStyleColor(ImGuiCol_Text, g_look_pal.dim);
  ImGui::TextWrapped("%s", menu_text(UI_PLAYER_NOTE));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 8 * s));
  const float bw = button_width(menu_text(UI_PLAYER_CHOOSE), menu_text(UI_PLAYER_CHOSEN));
  const float rw = ImGui::CalcTextSize(menu_text(UI_PLAYER_REMOVE)).x + 2 * ImGui::GetStyle().FramePadding.x;
  const float sp = ImGui::GetStyle().ItemSpacing.x;
  bool open_confirm = false;
  for (int i = 0; i < P.n; i++) {
    ImGui::PushID(i);
    const bool first = P.list[i].id[0] == 0;
    const bool active = launcher_players_active() == &P.list[i];
    // The name field gets what the buttons leave. With 1000 pixels, bw 150, rw 100 and sp 14 that
    // is 722, which the cap cuts to 520 at scale 1.
    float field = ImGui::GetContentRegionAvail().x - bw - sp - (first ? 0 : rw + sp);
    if (field > 520 * s) field = 520 * s;
    ImGui::SetNextItemWidth(field);
    ImGui::InputTextWithHint("##name", menu_text(UI_PLAYER_NAME_HINT), P.edit[i], sizeof P.edit[i]);
    // Renames once editing has ended with a different text, not on each key. The reload also puts
    // the stored name back when the rename failed.
    if (ImGui::IsItemDeactivatedAfterEdit() && strcmp(P.edit[i], P.list[i].name) != 0) {
      P.failed = !player_rename(P.base, P.list[i].id, P.edit[i]);
      reload();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(active);
    if (ImGui::Button(menu_text(active ? UI_PLAYER_CHOSEN : UI_PLAYER_CHOOSE), ImVec2(bw, 0))) choose(P.list[i].id);
    ImGui::EndDisabled();
    if (!first) {
      ImGui::SameLine();
      if (ImGui::Button(menu_text(UI_PLAYER_REMOVE))) {
        snprintf(P.removing, sizeof P.removing, "%s", P.list[i].id);
        open_confirm = true;
      }
    }
    ImGui::PopID();
  }
  // Opened outside the loop because PushID changes popup ids: opened within a row, it would not
  // match the one confirmation begins.
  if (open_confirm) ImGui::OpenPopup("##player_remove");
  confirmation();
  ImGui::Dummy(ImVec2(0, 12 * s));
  if (P.n < PLAYERS_MAX) {
    float field = ImGui::GetContentRegionAvail().x * 0.6f;
    if (field > 520 * s) field = 520 * s;
    ImGui::SetNextItemWidth(field);
    const bool enter = ImGui::InputTextWithHint("##new", menu_text(UI_PLAYER_NAME_HINT), P.fresh, sizeof P.fresh,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    char clean[PLAYER_NAME_CAP];
    player_name_clean(P.fresh, clean);
    ImGui::SameLine();
    ImGui::BeginDisabled(!clean[0]);
    const bool pressed = ImGui::Button(menu_text(UI_PLAYER_NEW));
    ImGui::EndDisabled();
    // Enter still arrives while the button is disabled, so an empty cleaned name is checked again
    // here.
    if ((enter || pressed) && clean[0]) {
      create(clean);
      // After a failure the typed name stays in the field for another try.
      if (!P.failed) P.fresh[0] = 0;
      reload();
    }
  }
  if (P.failed) {
    ImGui::PushStyleColor(ImGuiCol_Text, g_look_pal.bad);
    ImGui::TextWrapped("%s", menu_text(UI_PLAYER_FAILED));
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
}
