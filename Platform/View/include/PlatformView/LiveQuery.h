#pragma once

#include <PlatformStore/Context.h>

#include <QObject>
#include <QPointer>
#include <memory>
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

signals:
    void resultsChanged();

private:
    QPointer<Platform::Store::Context> m_context;
    const Platform::Store::EntitySpec& m_entity;
    Platform::Store::FetchRequest m_request;
    std::vector<std::shared_ptr<Platform::Store::Record>> m_records;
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
