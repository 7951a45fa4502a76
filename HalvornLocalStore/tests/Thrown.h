#pragma once

#include <HalvornLocalStore/DBError.h>
#include <TestSupport/Thrown.h>

#include <gtest/gtest.h>

// The DBError `operation` throws; a test failure (and an error no statement gives) when it throws none.
template <class F>
Halvorn::DBError thrownBy(F&& operation)
{
    const std::optional<Halvorn::DBError> error = TestSupport::thrownBy<Halvorn::DBError>(std::forward<F>(operation));
    if (!error) {
        ADD_FAILURE() << "nothing thrown";
        return Halvorn::DBError::query(-1);
    }
    return *error;
}
