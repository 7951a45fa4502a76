/*
 * Ties one engine to a main context and to the further contexts made from it, which share that
 * engine through a shared pointer. Questions about the store and requests for test failures are
 * passed straight to the engine.
 */
#include "PlatformStore/Container.h"

#include "Engine.h"

namespace Platform::Store {

Container::Container(std::shared_ptr<detail::Engine> engine)
    : m_engine(std::move(engine)), m_mainContext(new Context(m_engine, QString()))
{
    // finishSave reaches this container's didSave signal through this plain pointer. The
    // destructor clears it, because contexts from makeContext share the engine and may outlive the
    // container.
    m_engine->container = this;
}

Container::~Container()
{
    m_engine->container = nullptr;
}

std::shared_ptr<Container> Container::open(const Schema& schema, const Configuration& configuration)
{
    auto engine = std::make_shared<detail::Engine>(schema, configuration);
    return std::shared_ptr<Container>(new Container(std::move(engine)));
}

const Schema& Container::schema() const
{
    return m_engine->schema();
}

const Configuration& Container::configuration() const
{
    return m_engine->configuration();
}

std::optional<QString> Container::storePath() const
{
    if (m_engine->configuration().inMemory)
        return std::nullopt;
    return m_engine->configuration().path;
}

QUuid Container::storeIdentifier() const
{
    return m_engine->storeId();
}

std::unique_ptr<Context> Container::makeContext(const QString& author)
{
    return std::unique_ptr<Context>(new Context(m_engine, author));
}

void Container::failNextFetch(const QString& entityName)
{
    m_engine->failNextFetch(entityName);
}

void Container::failNextSave(const QString& entityName)
{
    m_engine->failNextSave(entityName);
}

void Container::failNextHistoryFetch()
{
    m_engine->failNextHistoryFetch();
}

} // namespace Platform::Store
