#include "ThreadDetail/Conversation/MessageBubbleView.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/RelativeDate.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"
#include "ThreadDetail/Attachments/AttachmentsSectionView.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"
#include "ThreadDetail/MessagePage/ReaderAppearance.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.message-bubble-sender { font-weight: 600; font-size: 1.08em; }
.message-bubble-info { font-size: 0.92em; }
.message-bubble-no-content { font-style: italic; }
.message-bubble-details-open { color: @theme_selected_bg_color; }
)";

// The height of a line a find match is taken to have in a body not made yet.
constexpr double kEstimatedMatchHeight = 20;

WebViewPool& poolOf(const ThreadReaderServices& services) {
    return services.pool ? *services.pool : WebViewPool::shared();
}

}  // namespace

MessageBubbleView::MessageBubbleView(Input input, bool initiallyExpanded, const ThreadReaderServices& services)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      services_(services),
      input_(std::move(input)),
      isExpanded_(input_.isOnlyMessage || initiallyExpanded) {
    webViewHeight_ = MessageBubbleContent::initialBodyHeight(poolOf(services_).cachedHeight(input_.message.messageId));
    build();
    refresh();
    setBodyText(input_.bodyText);
    lastWanted_ = wantsBody();
    // A plain-text body carries its text colour: a switch between light and dark shows it again.
    colorScheme_ = ReaderAppearance::observeColorScheme([this] { refreshBody(); });
}

MessageBubbleView::~MessageBubbleView() {
    colorScheme_.disconnect();
    storedFind_.disconnect();
    storedFindFrame_.disconnect();
    *alive_ = false;
    inlineImages_.cancelAll();
    if (attachments_) content_->remove(*attachments_);
    if (body_) bodyStack_.remove(*body_);
}

void MessageBubbleView::build() {
    addStyleSheet(kStyle);
    add_css_class("message-bubble");
    set_hexpand(true);

    auto* content = content_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    content->set_margin_start(12);
    content->set_margin_end(12);
    content->set_margin_top(12);
    content->set_margin_bottom(12);
    append(*content);
    append(divider_);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    content->append(*header);
    header->append(headerRow_);

    auto* senderBlock = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    senderBlock->set_valign(Gtk::Align::BASELINE);
    sender_.add_css_class("message-bubble-sender");
    sender_.set_xalign(0);
    sender_.set_ellipsize(Pango::EllipsizeMode::END);
    sender_.set_valign(Gtk::Align::BASELINE);
    senderBlock->append(sender_);
    address_.add_css_class("message-bubble-info");
    address_.add_css_class("dim-label");
    address_.set_ellipsize(Pango::EllipsizeMode::END);
    address_.set_valign(Gtk::Align::BASELINE);
    senderBlock->append(address_);
    detailsButton_.set_icon_name(std::string(symbolIconName("info.circle")));
    detailsButton_.add_css_class("flat");
    detailsButton_.add_css_class("message-bubble-info");
    detailsButton_.set_valign(Gtk::Align::CENTER);
    detailsButton_.signal_clicked().connect([this] {
        isRecipientsExpanded_ = !isRecipientsExpanded_;
        refreshHeader();
    });
    senderBlock->append(detailsButton_);
    senderBlock->set_hexpand(true);
    headerRow_.append(*senderBlock);

    age_.add_css_class("message-bubble-info");
    age_.add_css_class("dim-label");
    age_.set_valign(Gtk::Align::START);
    headerRow_.append(age_);
    chevron_.add_css_class("dim-label");
    chevron_.set_valign(Gtk::Align::START);
    headerRow_.append(chevron_);

    // The whole row is the tap target, except the details button.
    auto click = Gtk::GestureClick::create();
    click->signal_released().connect([this](int, double x, double y) {
        Gtk::Widget* target = headerRow_.pick(x, y);
        for (Gtk::Widget* w = target; w; w = w->get_parent()) {
            if (w == &detailsButton_) return;
            if (w == &headerRow_) break;
        }
        activateHeader();
    });
    headerRow_.add_controller(click);

    detailsGrid_.set_column_spacing(8);
    detailsGrid_.set_row_spacing(3);
    detailsGrid_.set_margin_start(2);
    detailsGrid_.set_margin_top(2);
    header->append(detailsGrid_);

    noContent_.set_text("No content");
    noContent_.add_css_class("message-bubble-no-content");
    noContent_.add_css_class("dim-label");
    noContent_.set_xalign(0);
    bodyStack_.append(noContent_);
    bodyPlaceholder_.set_visible(false);
    bodyStack_.append(bodyPlaceholder_);
    content->append(bodyStack_);
}

void MessageBubbleView::update(Input input) {
    bool textChanged = input.bodyText != input_.bodyText;
    bool findChanged = input.findRequest != input_.findRequest;
    input_ = std::move(input);
    refresh();
    if (textChanged) setBodyText(input_.bodyText);
    else if (findChanged && findsInStoredText()) answerFindFromStoredText();
}

void MessageBubbleView::setFindRequest(std::optional<MessageBodyFindRequest> request) {
    if (request == input_.findRequest) return;
    input_.findRequest = std::move(request);
    // A body that gave its page up keeps the request for when it is shown again.
    if (body_) body_->setFindRequest(input_.findRequest);
    if (findsInStoredText()) answerFindFromStoredText();
}

bool MessageBubbleView::findsInStoredText() const { return !body_ || body_->showsStoredText(); }

void MessageBubbleView::setBodyText(std::shared_ptr<const StoredBodyText> text) {
    input_.bodyText = std::move(text);
    if (!input_.bodyText) return;
    // A body never measured holds a place of about its height until its page says.
    if (!body_ && !poolOf(services_).cachedHeight(input_.message.messageId)) {
        int width = bodyStack_.get_width() > 1 ? bodyStack_.get_width() : poolOf(services_).prerenderWidth();
        setBodyHeight(MessageBubbleContent::initialBodyHeight(input_.bodyText->estimatedHeight(width)));
    }
    if (findsInStoredText() && input_.findRequest) answerFindFromStoredText();
}

void MessageBubbleView::answerFindFromStoredText() {
    storedFind_.disconnect();
    storedFindFrame_.disconnect();
    if (!wantsBody() || (!input_.bodyText && !shownRows())) return;
    auto answer = [this] {
        MessageBodyFindResult result{input_.message.messageId, 0, std::nullopt, 0};
        if (const auto& request = input_.findRequest) {
            auto matches = storedMatches(*request);
            result.matchCount = matches.count;
            graphene_rect_t box;
            if (matches.position && body_ && body_->showsStoredText() && body_->storedTextView().get_height() > 0 &&
                gtk_widget_compute_bounds(GTK_WIDGET(body_->storedTextView().gobj()), GTK_WIDGET(body_->gobj()), &box)) {
                // The text given up scrolls in a box of its own, to the match: the box is brought into sight.
                result.activeMatchY = box.origin.y;
                result.activeMatchHeight = box.size.height;
            } else if (matches.position) {
                result.activeMatchY = *matches.position * webViewHeight_;
                result.activeMatchHeight = kEstimatedMatchHeight;
            }
        }
        if (onFindResultChanged) onFindResultChanged(result);
    };
    // Answered on a later turn, as a page answers (the thread's find may be asking all its
    // bodies in a loop), and once the body's place is laid out, so that the match can be
    // placed in the conversation.
    auto later = [this, answer] {
        storedFindFrame_.disconnect();
        storedFind_ = Glib::signal_idle().connect(
            [answer] {
                answer();
                return false;
            },
            Glib::PRIORITY_DEFAULT);
    };
    auto clock = get_frame_clock();
    if (bodyPlaceholder_.get_height() > 0 || !clock) {
        later();
    } else {
        // The frame being drawn has laid the place out.
        storedFindFrame_ = clock->signal_paint().connect(later);
    }
}

const StoredTextRows* MessageBubbleView::shownRows() const {
    return body_ && body_->showsStoredText() ? body_->storedTextView().rows().get() : nullptr;
}

StoredBodyText::Matches MessageBubbleView::storedMatches(const MessageBodyFindRequest& request) const {
    // A body given up is read in the rows it shows: its matches are the ones marked there.
    if (const StoredTextRows* rows = shownRows()) {
        StoredBodyText::Matches matches{rows->count(request.query), std::nullopt};
        if (request.activeMatchIndex)
            if (auto match = rows->match(request.query, *request.activeMatchIndex))
                matches.position = static_cast<double>(match->start.row) / static_cast<double>(rows->size());
        return matches;
    }
    return input_.bodyText ? input_.bodyText->find(request.query, request.activeMatchIndex) : StoredBodyText::Matches{};
}

// Asked for every bubble each time the conversation plans its bodies (on every scroll step).
bool MessageBubbleView::wantsBody() const { return isExpanded_ && MessageBubbleContent::hasBody(input_.message); }

bool MessageBubbleView::isBodyPainted() const { return body_ && body_->showsPicture(); }

bool MessageBubbleView::canShowPrerendered() const {
    if (!isExpanded_ || !(prerendered_ || poolOf(services_).hasPrerendered(input_.message.messageId))) return false;
    auto html = messageBodyHTML();
    return html && displayHTML(*html) == *html;
}

Gtk::Widget* MessageBubbleView::bodyPlace() {
    if (body_) return body_.get();
    return bodyPlaceholder_.get_visible() ? &bodyPlaceholder_ : nullptr;
}

void MessageBubbleView::setBodyHeight(double height) {
    double old = webViewHeight_;
    if (std::abs(height - old) <= 0.5) return;
    webViewHeight_ = height;
    bodyPlaceholder_.set_size_request(-1, static_cast<int>(std::ceil(webViewHeight_)));
    if (onBodyHeightChanged) onBodyHeightChanged(old, height);
}

void MessageBubbleView::showPlaceholder() {
    bodyPlaceholder_.set_size_request(-1, static_cast<int>(std::ceil(webViewHeight_)));
    bodyPlaceholder_.set_visible(true);
    // A height set while the place was hidden is not laid out when it shows again unless
    // its size is asked for anew.
    bodyPlaceholder_.queue_resize();
}

void MessageBubbleView::makeBody(std::shared_ptr<ScrollTransparentWebView> view) {
    WebViewPool& pool = poolOf(services_);
    auto html = isExpanded_ ? messageBodyHTML() : std::nullopt;
    if (body_ || !html) {
        if (view) pool.recycleWebView(view);
        return;
    }
    std::string display = displayHTML(*html);
    HTMLMessageViewInput in = bodyInput(display);
    // Each time the body is made, a pre-rendered view of this message is adopted; it is
    // shown only while nothing had to be rewritten in the body. The body owns an adopted view
    // from here and gives it back to the pool when it goes: a later one loads the body again
    // instead of showing a view the pool has handed on.
    if (auto prerendered = pool.takePrerendered(input_.message.messageId)) prerendered_ = prerendered->webView;
    if (display == *html && prerendered_) {
        in.prerenderedWebView = std::move(prerendered_);
        if (view) pool.recycleWebView(std::exchange(view, nullptr));
    }
    storedFind_.disconnect();
    storedFindFrame_.disconnect();
    body_ = std::make_unique<HTMLMessageView>(std::move(in), services_.pool, MainQueue(), std::move(view));
    // The text of a body given up is read a while after it is shown: find counts in it then.
    body_->storedTextView().onRowsShown = [this] {
        if (input_.findRequest) answerFindFromStoredText();
    };
    bodyPlaceholder_.set_visible(false);
    bodyStack_.insert_child_after(*body_, bodyPlaceholder_);
    if (onBodyStateChanged) onBodyStateChanged();
}

void MessageBubbleView::releaseBody() {
    if (!body_) return;
    bodyStack_.remove(*body_);
    body_.reset();
    if (wantsBody()) showPlaceholder();
    // A page that went before it answered the thread's find leaves the stored text to.
    if (input_.findRequest) answerFindFromStoredText();
    if (onBodyStateChanged) onBodyStateChanged();
}

void MessageBubbleView::activateHeader() {
    if (input_.isOnlyMessage) return;
    isExpanded_ = !isExpanded_;
    if (!isExpanded_) isRecipientsExpanded_ = false;
    refresh();
}

void MessageBubbleView::refresh() {
    refreshHeader();
    refreshBody();
    refreshAttachments();
}

void MessageBubbleView::refreshAttachments() {
    // Shown under the body whether or not there is one; kept while collapsed, so its
    // thumbnails and downloads survive.
    auto listed = isExpanded_ ? visibleAttachments() : std::vector<MessageAttachment>();
    if (!listed.empty() && !attachments_) {
        attachments_ = std::make_unique<AttachmentsSectionView>(input_.message.messageId, services_);
        content_->append(*attachments_);
    }
    if (!attachments_) return;
    attachments_->set_visible(!listed.empty());
    attachments_->setAttachments(std::move(listed));
}

void MessageBubbleView::refreshHeader() {
    const GmailMessage& message = input_.message;
    sender_.set_text(MessageBubbleContent::senderDisplayName(message));
    address_.set_text(MessageBubbleContent::senderAddressLine(message));
    address_.set_visible(isExpanded_);
    // The "Date" row is always there, so the button shows whenever the bubble is expanded.
    detailsButton_.set_visible(isExpanded_);
    const char* details = isRecipientsExpanded_ ? "Hide message details" : "Show message details";
    setOnDemandTooltip(detailsButton_, details);
    setAccessibleLabel(detailsButton_, details);
    if (isRecipientsExpanded_)
        detailsButton_.add_css_class("message-bubble-details-open");
    else
        detailsButton_.remove_css_class("message-bubble-details-open");
    age_.set_text(relativeString(message.internalDate));
    chevron_.set_visible(!input_.isOnlyMessage);
    chevron_.set_from_icon_name(std::string(symbolIconName(isExpanded_ ? "chevron.up" : "chevron.down")));
    refreshDetails();
}

void MessageBubbleView::refreshDetails() {
    while (Gtk::Widget* child = detailsGrid_.get_first_child()) detailsGrid_.remove(*child);
    bool shown = isExpanded_ && isRecipientsExpanded_;
    detailsGrid_.set_visible(shown);
    if (!shown) return;
    auto rows = MessageBubbleContent::headerMetadataRows(
        input_.message, MessageBubbleContent::formattedDetailDate(input_.message.internalDate));
    int row = 0;
    for (const auto& entry : rows) {
        auto* label = Gtk::make_managed<Gtk::Label>(entry.label);
        label->set_xalign(1);
        label->set_valign(Gtk::Align::BASELINE);
        label->add_css_class("message-bubble-info");
        label->add_css_class("dim-label");
        auto* value = Gtk::make_managed<Gtk::Label>(entry.value);
        value->set_xalign(0);
        value->set_valign(Gtk::Align::BASELINE);
        value->set_selectable(true);
        value->set_wrap(true);
        value->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        value->set_hexpand(true);
        value->add_css_class("message-bubble-info");
        detailsGrid_.attach(*label, 0, row);
        detailsGrid_.attach(*value, 1, row);
        ++row;
    }
}

std::optional<std::string> MessageBubbleView::messageBodyHTML() const {
    return MessageBubbleContent::messageBodyHTML(input_.message, ReaderAppearance::prefersDarkColorScheme(),
                                                 ReaderAppearance::systemFontSize());
}

std::string MessageBubbleView::displayHTML(const std::string& html) const {
    if (resolved_ && resolved_->sourceHTML == html) return resolved_->html;
    return InlineImageReferences::blankingCIDReferences(html);
}

std::optional<std::string> MessageBubbleView::displayedHTML() const {
    if (!isExpanded_) return std::nullopt;
    auto html = messageBodyHTML();
    if (!html) return std::nullopt;
    return displayHTML(*html);
}

HTMLMessageViewInput MessageBubbleView::bodyInput(const std::string& display) {
    HTMLMessageViewInput in;
    in.html = display;
    in.messageId = input_.message.messageId;
    in.loadExternalImages = true;
    in.findRequest = input_.findRequest;
    std::weak_ptr<bool> alive = alive_;
    in.onFindResultChanged = [this, alive](const MessageBodyFindResult& result) {
        // A page given up (which may run scripts again, empty) answers no more: its text does.
        if (alive.expired() || (body_ && body_->showsStoredText())) return;
        if (onFindResultChanged) onFindResultChanged(result);
    };
    in.onOpenInAppBrowser = services_.openInAppBrowser;
    in.linkRouting = &services_.linkRouting;
    // Framed at the last height known for the message (the pool's cache, or an estimate from
    // the stored body), so the body takes its room at once.
    in.initialHeight = webViewHeight_;
    in.contentHeight = [this, alive](double height) {
        if (alive.expired()) return;
        double old = webViewHeight_;
        setBodyHeight(height);
        if (auto report = MessageBubbleContent::heightChangeReport(old, height); report && onWebViewHeightDelta)
            onWebViewHeightDelta(report->first, report->second);
    };
    in.onPictureShown = [this, alive] {
        if (!alive.expired() && onBodyStateChanged) onBodyStateChanged();
    };
    in.storedText = [](const std::string& html) { return StoredBodyText::readableText(html); };
    in.onStoredTextShown = [this, alive] {
        if (!alive.expired() && input_.findRequest) answerFindFromStoredText();
    };
    return in;
}

void MessageBubbleView::refreshBody() {
    bodyStack_.set_visible(isExpanded_);
    auto html = isExpanded_ ? messageBodyHTML() : std::nullopt;
    if (!html) {
        // Collapsed or without a body: the web view goes back to the pool and the picture
        // downloads stop.
        if (body_) {
            bodyStack_.remove(*body_);
            body_.reset();
        }
        bodyPlaceholder_.set_visible(false);
        storedFind_.disconnect();
        storedFindFrame_.disconnect();
        inlineImages_.cancelAll();
        resolutionKey_.clear();
        noContent_.set_visible(isExpanded_);
    } else {
        noContent_.set_visible(false);
        if (body_) {
            body_->update(bodyInput(displayHTML(*html)));
        } else {
            // The conversation makes the web view when the body comes near the visible part.
            showPlaceholder();
        }
        auto key = InlineImageReferences::resolutionKey(input_.message.messageId, *html, input_.attachments);
        if (key != resolutionKey_) {
            resolutionKey_ = key;
            startInlineImageResolution(*html);
        }
    }
    bool wanted = wantsBody();
    if (wanted != lastWanted_) {
        lastWanted_ = wanted;
        if (onBodyStateChanged) onBodyStateChanged();
    }
}

void MessageBubbleView::startInlineImageResolution(const std::string& html) {
    inlineImages_.cancelAll();
    inlineImages_.spawn([this, html]() -> Task<void> {
        auto alive = alive_;
        std::optional<InlineImageReferences::AttachmentDownload> download;
        if (services_.attachmentDownload) download = services_.attachmentDownload();
        std::optional<ResolvedInlineImageHTML> resolved;
        if (download && !InlineImageReferences::cidReferences(html).empty())
            resolved = co_await InlineImageReferences::resolveInlineImages(html, input_.message.messageId,
                                                                           input_.attachments, *download);
        if (!*alive) co_return;
        // Only a stored HTML body that has not changed meanwhile takes the result.
        if (input_.message.bodyHTML != std::optional<std::string>(html)) co_return;
        resolved_ = std::move(resolved);
        refreshBody();
        refreshAttachments();
    });
}

std::set<std::string> MessageBubbleView::inlineAttachmentIds() const {
    // Left out of the list only when the last run for the body shown actually embedded it.
    if (resolved_ && input_.message.bodyHTML == std::optional<std::string>(resolved_->sourceHTML))
        return resolved_->embeddedAttachmentIds;
    return {};
}

std::vector<MessageAttachment> MessageBubbleView::visibleAttachments() const {
    return AttachmentGrid::sortedForDisplay(AttachmentGrid::visibleAttachments(input_.attachments, inlineAttachmentIds()));
}

}  // namespace quill
