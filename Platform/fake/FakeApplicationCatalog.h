#pragma once

#include "Platform/ApplicationCatalog.h"

// The applications the test lists, as given; counts the listings.
class FakeApplicationCatalog final : public ApplicationCatalog {
public:
    QCoro::Task<QList<Application>> applications() override
    {
        ++listings;
        // A copy: GCC 12 moves a member named in co_return.
        QList<Application> listed = installed;
        co_return listed;
    }

    QList<Application> installed;
    int listings = 0;
};
