#pragma once

#include "Platform/ApplicationCatalog.h"

// The applications the test lists, as given; counts the listings.
class FakeApplicationCatalog final : public ApplicationCatalog {
public:
    QCoro::Task<QList<Application>> applications() override
    {
        ++listings;
        co_return installed;
    }

    QList<Application> installed;
    int listings = 0;
};
