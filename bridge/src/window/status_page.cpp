/*
 * Draws the whole status page top to bottom with immediate-mode calls each frame, reading the
 * StatusApp and the PageContext and acting on clicks in the same pass. Each section places itself
 * at the cursor and leaves the cursor below it, so show_status_page only stacks sections with
 * spacing between them. Rows and frames from ui_layout do the placement, and every text that must
 * stay on one line is measured and cut to fit before it is drawn. Clicks start a refresh, copy
 * diagnostics to the clipboard, or hand a link to the system opener.
 */
#include "status_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "link_opener.h"
#include "page_fonts.h"
#include "palette.h"
#include "status_page_text.h"
#include "status_text.h"
#include "ui_layout.h"
#include "window_style.h"

namespace qv::bridge {

namespace {

constexpr float CARD_MARGIN = 14.0f;
constexpr float LIST_MARGIN = 12.0f;
constexpr float PANEL_ROUNDING = 12.0f;
constexpr float ACTION_BUTTON_ROUNDING = 7.0f;
// Action buttons grow past this size only when their text plus frame padding needs more.
const ImVec2 ACTION_BUTTON_MIN_SIZE(112.0f, 30.0f);

const FrameLook CARD_LOOK{CARD_FILL, CARD_STROKE, 1.0f, CARD_MARGIN, PANEL_ROUNDING};
const FrameLook LIST_LOOK{CARD_FILL, CARD_STROKE, 1.0f, LIST_MARGIN, PANEL_ROUNDING};
// The privacy colours are stored premultiplied while ImGui blends straight alpha, so they are
// converted once here.
const FrameLook PRIVACY_LOOK{straight_from_premultiplied(PRIVACY_FILL),
                             straight_from_premultiplied(PRIVACY_STROKE), 1.0f, 15.0f,
                             PANEL_ROUNDING};

constexpr Rgba LINK_COLOUR = BRAND_BLUE;

float spacing_x() { return ImGui::GetStyle().ItemSpacing.x; }

// Sums the heights plus one item spacing between each pair, as ImGui stacks items: sizes 20, 30
// and 16 with spacing 4 give 66 + 2 * 4 = 74.
float stacked_height(std::initializer_list<ImVec2> sizes) {
  float height = 0.0f;
  for (ImVec2 s : sizes) height += s.y;
  return height + ImGui::GetStyle().ItemSpacing.y * static_cast<float>(sizes.size() - 1);
}

void show_header(float width) {
  ImFont* brand = sans_font(11);
  ImFont* title = sans_font(29);
  ImFont* tagline = sans_font(13);
  const ImVec2 brand_size = text_size(brand, HEADER_BRAND);
  const ImVec2 title_size = text_size(title, HEADER_TITLE);
  const ImVec2 tagline_size = text_size(tagline, HEADER_TAGLINE);
  // The row is as tall as the three stacked header lines, so the version text placed at the row's
  // top right lines up with the brand line.
  Row row(width, stacked_height({brand_size, title_size, tagline_size}));
  // The group's slot is as wide as its widest line and as tall as the whole row, so centring
  // leaves it at the row's top.
  ImVec2 pos = row.next(ImVec2(std::max({brand_size.x, title_size.x, tagline_size.x}),
                               row.height()));
  // The group is placed by hand at the slot, since labels inside it advance the cursor downwards
  // from there.
  ImGui::SetCursorScreenPos(pos);
  ImGui::BeginGroup();
  label(brand, BRAND_BLUE, HEADER_BRAND);
  label(title, TEXT_LIGHT, HEADER_TITLE);
  label(tagline, TEXT_MUTED, HEADER_TAGLINE);
  ImGui::EndGroup();
  const ImVec2 version_size = text_size(mono_font(), HEADER_VERSION);
  // right_top puts the version at the row's right edge, level with the brand line rather than
  // centred against the taller group.
  label_at(row.right_top(version_size), mono_font(), TEXT_MUTED, HEADER_VERSION);
}

void show_card_title(const CardText& card, float width) {
  ImFont* marker = sans_font(15);
  ImFont* title = sans_font(12);
  const ImVec2 marker_size = text_size(marker, STATUS_MARKER);
  const ImVec2 title_size = text_size(title, card.title);
  // Marker and title share one row as tall as the taller of the two, each centred in it.
  Row row(width, std::max(marker_size.y, title_size.y));
  // The marker is green for a card whose state is good and yellow otherwise; the title stays muted
  // either way.
  label_at(row.next(marker_size), marker, card.ok ? OK_GREEN : WARNING_YELLOW, STATUS_MARKER);
  label_at(row.next(title_size), title, TEXT_MUTED, card.title);
}

void show_status_card(const CardText& card, float width) {
  // Every card's content area is at least STATUS_CARD_MIN_HEIGHT tall, so cards with short texts
  // still keep a common height.
  framed(CARD_LOOK, width, STATUS_CARD_MIN_HEIGHT, [&](float inner) {
    show_card_title(card, inner);
    space(4);
    // Status and detail wrap at the inner width, so a long text makes its card taller instead of
    // overflowing the column.
    label(sans_font(19), TEXT_LIGHT, card.status, inner);
    label(sans_font(11), TEXT_MUTED, card.detail, inner);
  });
}

void show_status_cards(const StatusApp& app, const PageContext& context, float width) {
  const auto cards = status_cards(app.snapshot, app.has_snapshot, context.now_ms);
  // Three columns share the width with two spacings between them: at width 600 and spacing 8, each
  // is (600 - 16) / 3 = 194.67.
  const float column = (width - 2 * spacing_x()) / 3.0f;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  float bottom = top.y;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // Each card starts at its column's left edge on the same top line, whatever the previous card
    // left the cursor at.
    ImGui::SetCursorScreenPos(ImVec2(top.x + static_cast<float>(i) * (column + spacing_x()), top.y));
    show_status_card(cards[i], column);
    // bottom follows the lowest card edge, so it ends at the tallest card.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  }
  // The cards were placed by hand, so one dummy from the top, as tall as the tallest card, moves
  // the cursor below all of them.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom - top.y));
}

// A text link; a click hands the address to the system.
void link(Row& row, std::string_view text, std::string_view url) {
  // Links use the body font, so their size matches the hint and the separator height of the row
  // they share.
  ImFont* font = body_font();
  const ImVec2 size = text_size(font, text);
  const ImVec2 pos = row.next(size);
  ImGui::SetCursorScreenPos(pos);
  // The link's text is pushed as its ID, so links with different texts get separate buttons even
  // though each is named "link".
  ImGui::PushID(text.data(), text.data() + text.size());
  // The invisible button takes the hover and click, and the text is drawn over the same rectangle
  // afterwards.
  const bool clicked = ImGui::InvisibleButton("link", size);
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  label_at(pos, font, LINK_COLOUR, text);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // On hover an underline runs along the text's bottom edge, the full width of the text, in the
    // link colour.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, pos.y + size.y),
                                        ImVec2(pos.x + size.x, pos.y + size.y),
                                        to_u32(LINK_COLOUR), 1.0f);
  }
  // The address is copied into a string because the opener's thread outlives this frame's string
  // views.
  if (clicked) open_link(std::string(url));
}

void show_help_links(const PageContext& context, float width) {
  ImFont* hint = sans_font(11);
  const ImVec2 hint_size = text_size(hint, HELP_HINT);
  // A height of 0 lets Row raise the row to the interactive height.
  Row row(width, 0.0f);
  link(row, MARKETPLACE_LINK_TEXT, context.marketplace_url);
  // The toolkit centres a line half a point right of (and below) its ends:
  // on a whole pixel it then covers one column of pixels.
  const ImVec2 separator_pos = snap_to_pixel(row.next(ImVec2(1.0f, row.height())));
  // The separator spans the row's full height, one point wide, between the two links.
  ImGui::GetWindowDrawList()->AddLine(separator_pos,
                                      ImVec2(separator_pos.x, separator_pos.y + row.height()),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  link(row, HELP_LINK_TEXT, context.help_url);
  // The hint follows the second link on the same row and is centred vertically like the links.
  label_at(row.next(hint_size), hint, TEXT_MUTED, HELP_HINT);
}

void show_privacy_panel(const PageContext& context, float width) {
  // A minimum content height of 0 lets the panel grow with its wrapped text and links alone.
  framed(PRIVACY_LOOK, width, 0.0f, [&](float inner) {
    label(body_font(), TEXT_LIGHT, PRIVACY_TITLE, inner);
    label(sans_font(12), TEXT_MUTED, PRIVACY_TEXT, inner);
    space(5);
    show_help_links(context, inner);
  });
}

void show_section_heading(std::string_view title, std::string_view note, float width) {
  ImFont* title_font = sans_font(15);
  ImFont* note_font = sans_font(11);
  const ImVec2 title_size = text_size(title_font, title);
  const ImVec2 note_size = text_size(note_font, note);
  Row row(width, std::max(title_size.y, note_size.y));
  label_at(row.next(title_size), title_font, TEXT_LIGHT, title);
  // The note sits at the row's right edge; it is not cut, so a long title and note can overlap.
  label_at(row.right(note_size), note_font, TEXT_MUTED, note);
}

// A horizontal line between two rows of a list, one pixel row high.
void row_separator(float width) {
  const ImVec2 pos = snap_to_pixel(ImGui::GetCursorScreenPos());
  ImGui::GetWindowDrawList()->AddLine(pos, ImVec2(pos.x + width, pos.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  // The dummy advances the cursor by the line's one point, so the next row starts below the
  // separator.
  ImGui::Dummy(ImVec2(width, 1.0f));
}

void show_queue_row(const PrinterQueue& queue, float width) {
  ImFont* font = body_font();
  ImFont* state_font = sans_font(10);
  // One colour marks both the queue's marker and its state text.
  const Rgba colour = queue_colour(queue);
  const std::string state = queue_state_label(queue);
  const ImVec2 marker_size = text_size(font, STATUS_MARKER);
  const ImVec2 state_size = text_size(state_font, state);
  // The name is one line in the marker's font: the marker's height is its own.
  Row row(width, std::max(marker_size.y, state_size.y));
  label_at(row.next(marker_size), font, colour, STATUS_MARKER);
  // The name ends before the state.
  const std::string name =
      fit_text(font, row_text(queue.name), row.room_before_right(state_size.x));
  label_at(row.next(text_size(font, name)), font, TEXT_LIGHT, name);
  // The state is placed from the row's right edge, independent of how long the name turned out.
  label_at(row.right(state_size), state_font, colour, state);
}

// The widest of the states the host writes, in `font`.
float widest_job_state(ImFont* font) {
  float widest = 0.0f;
  // Measures every state in JOB_STATES, so the column does not change width when a job's state
  // changes.
  for (std::string_view state : JOB_STATES) widest = std::max(widest, text_size(font, state).x);
  return widest;
}

void show_job_row(const JobRecord& job, const PageContext& context, float width) {
  ImFont* detail_font = sans_font(11);
  ImFont* small = sans_font(10);
  // Every field is cut by characters before anything measures it.
  const std::string id_label = job_id_label(job);
  const std::string printer = row_text(job.printer), os_job_id = row_text(job.os_job_id);
  const std::string job_state = row_text(job.state), error_code = row_text(job.error_code);
  // Of the printer and the print system's job id, the detail line holds
  // only what can show in the row.
  const std::string detail_line =
      job_detail_line(shown_part(detail_font, printer, width),
                      shown_part(detail_font, os_job_id, width), job.updated_at_ms, context.now_ms);
  // The state's column is as wide as the widest state the host writes, or
  // as what the stack's lines leave of the row when that is more: a state
  // of any length leaves the lines the room an ordinary one leaves them.
  const float ordinary_state = widest_job_state(small);
  // First the state is cut to the ordinary column, or to the row when that is narrower.
  std::string state = fit_text(small, job_state, std::min(width, ordinary_state));
  // Only a state wider than the ordinary column needs the second, wider measurement.
  if (state != job_state) {
    // Each stack line is measured as it would show alone across the full row, and the widest of
    // the three is kept.
    const float lines =
        std::max({text_size(mono_font(), fit_text(mono_font(), id_label, width)).x,
                  text_size(detail_font, fit_text(detail_font, detail_line, width)).x,
                  text_size(small, fit_text(small, error_code, width)).x});
    state = fit_text(small, job_state,
                     std::min(width, std::max(ordinary_state, width - lines - spacing_x())));
  }
  const ImVec2 state_size = text_size(small, state);
  // The stack's lines end before the state.
  const float room = width - state_size.x - spacing_x();
  const std::string id = fit_text(mono_font(), id_label, room);
  const std::string detail = fit_text(detail_font, detail_line, room);
  const std::string error = fit_text(small, error_code, room);
  const ImVec2 id_size = text_size(mono_font(), id);
  const ImVec2 detail_size = text_size(detail_font, detail);
  const ImVec2 error_size = text_size(small, error);
  // The error line counts toward the height only when present, so rows without an error are two
  // lines tall.
  const float stack = error.empty() ? stacked_height({id_size, detail_size})
                                    : stacked_height({id_size, detail_size, error_size});
  Row row(width, std::max(stack, state_size.y));
  // The stack's slot is as wide as its widest line, and Row centres it vertically when the state
  // is taller.
  ImGui::SetCursorScreenPos(
      row.next(ImVec2(std::max({id_size.x, detail_size.x, error_size.x}), stack)));
  ImGui::BeginGroup();
  label(mono_font(), TEXT_LIGHT, id);
  label(detail_font, TEXT_MUTED, detail);
  if (!error.empty()) label(small, WARNING_YELLOW, error);
  ImGui::EndGroup();
  // The colour comes from the job's raw state, not the possibly cut text shown.
  label_at(row.right(state_size), small, job_state_colour(job.state), state);
}

template <class Item, class ShowRow>
void show_list(const std::vector<Item>& items, std::optional<std::string_view> notice,
               float width, ShowRow&& show_row) {
  framed(LIST_LOOK, width, 0.0f, [&](float inner) {
    // A notice replaces all rows of the list, so a list with a notice shows no items even when it
    // has some.
    if (notice) {
      label(body_font(), TEXT_MUTED, *notice, inner);
      return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Separators go only between rows, never above the first or below the last.
      if (i > 0) row_separator(inner);
      show_row(items[i], inner);
    }
  });
}

// A button of the action row, added enabled or disabled.
bool action_button(std::string_view text, std::string_view id, bool enabled) {
  ImFont* font = sans_font(11);
  ImGui::PushFont(font);
  const ImVec2 text_extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // Each side is the minimum size or the text plus padding on both sides, whichever is larger.
  const ImVec2 size(std::max(ACTION_BUTTON_MIN_SIZE.x, text_extent.x + 2 * padding.x),
                    std::max(ACTION_BUTTON_MIN_SIZE.y, text_extent.y + 2 * padding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ACTION_BUTTON_ROUNDING);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(CARD_FILL));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(CARD_STROKE));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(TEXT_LIGHT));
  // Only the part after "###" is the ImGui ID, so the refresh button keeps one identity while its
  // label changes.
  std::string label_id(text);
  label_id += "###";
  label_id += id;
  // BeginDisabled greys out the button and blocks interaction without removing it from the layout.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label_id.c_str(), size);
  ImGui::EndDisabled();
  // The pops match the three colours, two style vars and the font pushed above; unbalanced counts
  // would leak style into later widgets.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  // Returns true only for an enabled button, whatever Button itself reported.
  return clicked && enabled;
}

}  // namespace

void show_actions(StatusApp& app, const PageContext& context, float width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (action_button(refresh_button_label(app), "refresh", refresh_button_enabled(app)))
    start_refresh(app, context.start_refresh);
  ImGui::SameLine();
  if (action_button("Copy diagnostics", "copy", copy_button_enabled(app))) {
    const std::string text = copy_diagnostics(app, context.now, context.now_ms);
    ImGui::SetClipboardText(text.c_str());
  }
  // The row height is taken from the copy button, the last item added, which the refresh button
  // shares.
  const float row_height = ImGui::GetItemRectSize().y;
  if (copied_hint_visible(app, context.now)) {
    ImFont* font = sans_font(11);
    const ImVec2 size = text_size(font, "Copied");
    // "Copied" sits one spacing right of the copy button, centred on the row's height.
    const float x = ImGui::GetItemRectMax().x + spacing_x();
    label_at(ImVec2(x, start.y + (row_height - size.y) * 0.5f), font, OK_GREEN, "Copied");
  }
  // Back at the row's start, a dummy as wide as the page and as tall as the buttons moves the
  // cursor below the row, past the hand-placed hint.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, row_height));
}

void show_status_page(StatusApp& app, const PageContext& context) {
  // The toolkit's vertical scroll area; it lies on the page frame's fill.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // A child of size 0 by 0 fills the rest of the current region and scrolls vertically on its own.
  ImGui::BeginChild("page", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  // The padding is popped straight after BeginChild, so it applies only to the child window's own
  // padding.
  ImGui::PopStyleVar();
  // With a scroll bar the page keeps the left margin on its right too.
  const float width = ImGui::GetContentRegionAvail().x -
                      (ImGui::GetCurrentWindow()->ScrollbarY ? PAGE_MARGIN : 0.0f);

  show_header(width);
  space(SECTION_SPACING);
  show_status_cards(app, context, width);
  space(SECTION_SPACING);
  show_privacy_panel(context, width);
  space(SECTION_SPACING);

  show_section_heading(QUEUE_HEADING, queue_heading_note(app.snapshot, app.has_snapshot), width);
  space(6);
  // Each list is given its notice, which stands in for the rows when present.
  show_list(app.snapshot.queues, queue_list_notice(app.snapshot, app.has_snapshot), width,
            [](const PrinterQueue& queue, float inner) { show_queue_row(queue, inner); });
  space(SECTION_SPACING);

  show_section_heading(JOB_HEADING, JOB_HEADING_NOTE, width);
  space(6);
  show_list(app.snapshot.jobs, job_list_notice(app.snapshot, app.has_snapshot), width,
            [&](const JobRecord& job, float inner) { show_job_row(job, context, inner); });

  if (app.snapshot.warning) {
    space(10);
    // The warning is cut to WARNING_DISPLAY_LIMIT characters and then wrapped at the page width.
    label(sans_font(11), WARNING_YELLOW,
          truncate_chars(*app.snapshot.warning, WARNING_DISPLAY_LIMIT), width);
  }
  if (app.status_message) {
    space(10);
    label(sans_font(11), WARNING_YELLOW, *app.status_message, width);
  }
  space(16);
  show_actions(app, context, width);
  // EndChild closes the scroll area opened at the top; every section above lies inside it.
  ImGui::EndChild();
}

}  // namespace qv::bridge
