/*
 * Plays short reward effects over a window: a ring with dots for a tick, a glow with dots
 * otherwise. rewardLayer() hangs a RewardCenter and a transparent overlay on a root widget, and
 * rewardSource() registers the widgets that effects start from. play() adds an effect and emits
 * activeChanged, on which the overlay looks up the source's place and starts asking for frames;
 * its paintEvent() draws through paintRewardEffect(). A scheduled check removes expired effects,
 * and with none left the frames stop.
 */
#include "HalvornUI/effects/RewardCenter.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformView/Drawing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/UiScheduler.h>

#include <QCache>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

double lifetime(RewardEffect effect)
{
    return effect == RewardEffect::tick ? 0.7 : 2.1;
}

// Slightly under lifetime(), so the check that play() schedules finds its effect expired even if
// the clock reads a little short: a tick checked at 0.695 seconds already counts.
double expiry(RewardEffect effect)
{
    return effect == RewardEffect::tick ? 0.69 : 2.09;
}

// QPointer clears itself when a widget is destroyed, so a stale entry reads as null rather than
// dangling.
std::map<RewardSourceID, QPointer<QWidget>>& sourceRegistry()
{
    static std::map<RewardSourceID, QPointer<QWidget>> registry;
    return registry;
}

QPainterPath rewardCapsule(const QRectF& rect)
{
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The blurred capsule of a cleared glow, made once per source size and fit, never per frame.
const QImage& glowImage(double w, double h, double fit, double ratio)
{
    // The cache owns its images and holds up to 32. The reference returned lasts only until a
    // later insert evicts that image, so callers must use it at once.
    static QCache<QString, QImage> cache(32);
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(w).arg(h).arg(fit).arg(ratio);
    if (QImage* found = cache.object(key))
        return *found;
    const double blur = 13 * fit;
    // Three times the blur, plus 2, keeps the soft edge from being cut. At fit 1 the margin is 41,
    // so a 100 by 30 source gives a 190 by 120 canvas before the ratio.
    const double margin = std::ceil(blur * 3) + 2;
    const QSizeF body(w + 8 * fit, h + 8 * fit);
    QImage mask(static_cast<int>(std::ceil((body.width() + 2 * margin) * ratio)),
                static_cast<int>(std::ceil((body.height() + 2 * margin) * ratio)), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(rewardCapsule(QRectF(QPointF(margin, margin), body)), Qt::black);
    }
    auto* blurred = new QImage(gaussianBlurred(mask, blur * ratio));
    cache.insert(key, blurred);
    return *cache.object(key);
}

// A child stretched over the root, transparent to the mouse, that draws the center's effects. It
// runs its own frame loop while effects are active in full motion.
class RewardOverlay final : public QWidget {
public:
    RewardOverlay(QWidget* root, RewardCenter* center)
        : QWidget(root)
        , m_root(root)
        , m_center(center)
        , m_scheduler(sharedUiScheduler())
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        markDecorative(this);
        setGeometry(root->rect());
        raise();
        show();
        root->installEventFilter(this);
        connect(center, &RewardCenter::activeChanged, this, [this] {
            // Sources are resolved when an effect starts, so it has a place even if its source goes
            // before the first frame.
            m_center->rects(resolvedSources());
            ensureFrames();
            update();
        });
    }
    // A pending frame must not fire into a destroyed overlay.
    ~RewardOverlay() override { m_scheduler->cancel(m_frame); }

    // Sources that are gone, hidden or outside the root are left out; rects() then falls back to a
    // remembered place.
    std::map<RewardSourceID, QRectF> resolvedSources() const
    {
        std::map<RewardSourceID, QRectF> sources;
        for (const auto& item : m_center->active()) {
            QWidget* widget = rewardSourceWidget(item.source);
            if (widget && m_root->isAncestorOf(widget) && widget->isVisible())
                sources[item.source] = QRectF(widget->mapTo(m_root, QPoint(0, 0)), QSizeF(widget->size()));
        }
        return sources;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A child added later would stack above the overlay, so the overlay raises itself again.
        if (watched == m_root && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            setGeometry(m_root->rect());
            raise();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_center || m_center->active().empty() || motionMode(this) != MotionMode::full)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto rects = m_center->rects(resolvedSources());
        const ColorScheme scheme = Environment::value(this, colorScheme);
        const Platform::Date now = m_scheduler->now();
        for (const auto& item : m_center->active()) {
            const auto found = rects.find(item.id);
            if (found == rects.end())
                continue;
            const double fit = item.effect == RewardEffect::cleared ? RewardFrames::fit(found->second, QSizeF(size())) : 1.0;
            paintRewardEffect(painter, item, found->second, fit, now.secondsSince(item.started), scheme);
        }
    }

private:
    // Keeps at most one frame pending and ends by itself once nothing is active or motion is no
    // longer full.
    void ensureFrames()
    {
        if (m_frame != 0 || !m_center || m_center->active().empty() || motionMode(this) != MotionMode::full)
            return;
        m_frame = m_scheduler->after(1.0 / 60.0, this, [this] {
            // Cleared first, or the ensureFrames() below would take this spent frame for a pending
            // one and the loop would stop.
            m_frame = 0;
            update();
            ensureFrames();
        });
    }

    QWidget* m_root;
    // Weak, as the center is a sibling under the same root and can be destroyed before the
    // overlay.
    QPointer<RewardCenter> m_center;
    std::shared_ptr<Platform::Scheduler> m_scheduler;
    Platform::Scheduler::Token m_frame = 0;
};

} // namespace

RewardCenter::RewardCenter(QObject* parent)
    : QObject(parent)
{
}

void RewardCenter::play(RewardEffect effect, const RewardSourceID& source)
{
    const auto scheduler = sharedUiScheduler();
    // The random dots are drawn once here and kept, so the effect has the same dots from frame to
    // frame.
    m_active.push_back({QUuid::createUuid(), effect, source, scheduler->now(), RewardFrames::dots(effect)});
    emit activeChanged();
    // Holds the center weakly: a closed window's center goes even while a check is pending. The
    // scheduler too: the check is stored in it, and a strong hold would keep it alive for ever.
    QPointer<RewardCenter> self(this);
    scheduler->schedule(lifetime(effect), [self, weakScheduler = std::weak_ptr<Platform::Scheduler>(scheduler)] {
        const auto scheduler = weakScheduler.lock();
        if (self && scheduler)
            self->removeExpired(scheduler->now());
    });
}

// Drops expired effects along with their remembered places, which would otherwise pile up in
// m_lastRects, and signals only if an effect went.
void RewardCenter::removeExpired(Platform::Date now)
{
    const auto before = m_active.size();
    std::erase_if(m_active, [now](const Active& a) { return now.secondsSince(a.started) >= expiry(a.effect); });
    std::erase_if(m_lastRects, [this](const auto& entry) {
        return std::none_of(m_active.begin(), m_active.end(), [&](const Active& a) { return a.id == entry.first; });
    });
    if (m_active.size() != before)
        emit activeChanged();
}

// Looks for an active effect's place in this order: where its source is now, where this effect was
// last, where the source stood in the preceding call. An effect with none of these is left out.
// The call also updates the remembered places, so it is not a plain query.
std::map<QUuid, QRectF> RewardCenter::rects(const std::map<RewardSourceID, QRectF>& sources)
{
    std::map<QUuid, QRectF> result;
    for (const Active& item : m_active) {
        std::optional<QRectF> rect;
        if (const auto current = sources.find(item.source); current != sources.end())
            rect = current->second;
        else if (const auto last = m_lastRects.find(item.id); last != m_lastRects.end())
            rect = last->second;
        else if (const auto previous = m_previousSources.find(item.source); previous != m_previousSources.end())
            rect = previous->second;
        if (!rect)
            continue;
        m_lastRects[item.id] = *rect;
        result[item.id] = *rect;
    }
    m_previousSources = sources;
    return result;
}

void rewardSource(QWidget* widget, const RewardSourceID& id)
{
    sourceRegistry()[id] = widget;
}

QWidget* rewardSourceWidget(const RewardSourceID& id)
{
    auto& registry = sourceRegistry();
    const auto found = registry.find(id);
    if (found == registry.end())
        return nullptr;
    if (!found->second) {
        registry.erase(found);
        return nullptr;
    }
    return found->second;
}

// The root owns both objects through Qt parenthood, so nothing here is deleted by hand. Another
// call on the same root adds a second center and overlay.
RewardCenter* rewardLayer(QWidget* root)
{
    auto* center = new RewardCenter(root);
    Environment::set(root, rewardCenter, QPointer<RewardCenter>(center));
    new RewardOverlay(root, center);
    return center;
}

void paintRewardEffect(QPainter& painter, const RewardCenter::Active& item, const QRectF& rect, double fit, double elapsed,
                       ColorScheme scheme)
{
    painter.save();
    const QPointF centre = rect.center();
    const double w = rect.width();
    const double h = rect.height();
    if (item.effect == RewardEffect::tick) {
        const RewardFrames::Frame ring = RewardFrames::tickRing(elapsed);
        if (ring.opacity > 0) {
            const double side = std::min(w, h) + 4;
            painter.save();
            painter.translate(centre);
            painter.scale(ring.scale, ring.scale);
            painter.setOpacity(ring.opacity);
            painter.setPen(QPen(Palette::done().resolved(scheme), 2));
            painter.setBrush(Qt::NoBrush);
            // Inset by 1 so that the outer edge of the 2-wide pen meets side: a 20 by 24 source
            // gives side 24 and an ellipse of 22.
            painter.drawEllipse(QRectF(-side / 2 + 1, -side / 2 + 1, side - 2, side - 2));
            painter.restore();
        }
    } else {
        const RewardFrames::Frame glow = RewardFrames::glowFrame(elapsed);
        if (glow.opacity > 0) {
            const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            const double bodyW = w + 8 * fit;
            const double bodyH = h + 8 * fit;
            // Room for the glow at its peak scale of 1.3 plus the blur on both sides. At fit 1 a
            // 100 by 30 source has a 108 by 38 body and a 196.4 by 105.4 layer.
            const double frameW = bodyW * (1 + 0.3 * fit) + 52 * fit + 4;
            const double frameH = bodyH * (1 + 0.3 * fit) + 52 * fit + 4;
            // A layer of its own lets punchOut() clear the glow's middle without touching what
            // painter has already drawn.
            QImage layer(static_cast<int>(std::ceil(frameW * ratio)), static_cast<int>(std::ceil(frameH * ratio)),
                         QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(ratio);
            layer.fill(Qt::transparent);
            {
                QPainter p(&layer);
                p.setRenderHint(QPainter::Antialiasing);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                const QImage& blurred = glowImage(w, h, fit, ratio);
                const QSizeF blurredSize = blurred.deviceIndependentSize();
                QImage tinted(blurred.size(), QImage::Format_ARGB32_Premultiplied);
                tinted.setDevicePixelRatio(ratio);
                tinted.fill(Palette::done().resolved(scheme));
                {
                    QPainter t(&tinted);
                    // Keeps the flood of colour only where the blurred mask has alpha, so the
                    // cached mask needs no colour and serves different schemes.
                    t.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                    t.drawImage(0, 0, blurred);
                }
                p.translate(frameW / 2, frameH / 2);
                // fit damps the swing around 1: a scale of 1.3 at fit 0.5 becomes 1.15.
                const double scale = 1 + (glow.scale - 1) * fit;
                p.save();
                p.scale(scale, scale);
                p.setOpacity(glow.opacity);
                p.drawImage(QPointF(-blurredSize.width() / 2, -blurredSize.height() / 2), tinted);
                // Restored before the hole is cut, so the hole keeps the source's true size and
                // full strength while the glow scales and fades.
                p.restore();
                // The glow shows only around its source, never over it.
                punchOut(p, rewardCapsule(QRectF(-w / 2, -h / 2, w, h)));
            }
            painter.drawImage(QPointF(centre.x() - frameW / 2, centre.y() - frameH / 2), layer);
        }
    }
    const double halfSide = std::min(w, h) / 2;
    const auto& palette = RewardFrames::colors();
    painter.setPen(Qt::NoPen);
    for (const auto& dot : item.dots) {
        const RewardFrames::DotFrame frame = RewardFrames::dotFrame(elapsed, fit, halfSide, dot.angle, dot.distance);
        if (frame.opacity <= 0)
            continue;
        painter.save();
        painter.translate(centre + frame.offset);
        painter.scale(frame.scale, frame.scale);
        painter.setOpacity(frame.opacity);
        painter.setBrush(palette[static_cast<std::size_t>(dot.colorIndex) % palette.size()].resolved(scheme));
        painter.drawEllipse(QRectF(-3, -3, 6, 6));
        painter.restore();
    }
    painter.restore();
}

} // namespace Halvorn::UI
