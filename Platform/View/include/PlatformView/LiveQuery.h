#pragma once

#include <PlatformStore/Context.h>

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::View {

// A fetch that keeps itself current: it runs once when made and again after every change of its
// context (unsaved inserts and edits, and saves merged in from other contexts), which the context
// reports once per turn of the event loop. A failed refetch keeps the last results.
class LiveQueryBase : public QObject {
    Q_OBJECT

public:
    LiveQueryBase(Platform::Store::Context* context, const Platform::Store::EntitySpec& entity,
                  Platform::Store::FetchRequest request, QObject* parent = nullptr);

    const std::vector<std::shared_ptr<Platform::Store::Record>>& records() const { return m_records; }
    // Fetches now, outside the context's turn.
    void refresh();
    // A query that does not follow keeps its last results and fetches nothing when its context
    // changes; following again, it fetches (and tells) only if the context changed in between.
    void setFollowing(bool following);
    bool isFollowing() const { return m_following; }

signals:
    void resultsChanged();

private:
    bool isCurrent() const;

    QPointer<Platform::Store::Context> m_context;
    const Platform::Store::EntitySpec& m_entity;
    Platform::Store::FetchRequest m_request;
    std::vector<std::shared_ptr<Platform::Store::Record>> m_records;
    bool m_following = true;
    // The context's change count when the results were fetched: a change signal of a turn whose
    // changes a fetch already read has nothing new to give.
    std::optional<quint64> m_fetchedAt;
};

template <class T>
class LiveQuery final : public LiveQueryBase {
public:
    LiveQuery(Platform::Store::Context* context, Platform::Store::FetchRequest request = {}, QObject* parent = nullptr)
        : LiveQueryBase(context, T::entity(), std::move(request), parent)
    {
    }

    std::vector<std::shared_ptr<T>> results() const
    {
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(records().size());
        for (const auto& record : records())
            typed.push_back(std::static_pointer_cast<T>(record));
        return typed;
    }
};

} // namespace Platform::View
