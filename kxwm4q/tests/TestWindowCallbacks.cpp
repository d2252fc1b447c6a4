/*
 * Checks that Kx::IKeyEvent's default key handlers return true and that deleting through an
 * interface pointer runs the derived destructor.
 */
#include "KxWindowCallbacks.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class QuietKeys : public Kx::IKeyEvent
{
public:
    explicit QuietKeys(bool* pbDeleted) : m_pbDeleted(pbDeleted) {}
    // Setting the caller's flag shows that the virtual destructor reached this class.
    ~QuietKeys() override { *m_pbDeleted = true; }

private:
    bool* m_pbDeleted;
};
}

TEST(WindowCallbacks, KeyListenerDefaultsAnswerTrueAndDeleteThroughTheInterface)
{
    bool bDeleted = false;
    std::unique_ptr<Kx::IKeyEvent> spkKeys(new QuietKeys(&bDeleted));
    EXPECT_TRUE(spkKeys->OnKeyDown('a', 1, 2, 0u));
    EXPECT_TRUE(spkKeys->OnSpecialKeyDown(0x01000000, -1, -1, 0x02000000u));
    spkKeys.reset();
    EXPECT_TRUE(bDeleted);
}
