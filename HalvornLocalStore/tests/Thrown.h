#pragma once

#include <gtest/gtest.h>

// The error `operation` throws; a test failure (and a default-made error) when it throws none.
template <class Error, class F>
Error thrownBy(F&& operation, Error none)
{
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return none;
}
