// The row walk of the stepped frame converters (KxPixelFrames.cpp), included
// once per instruction set inside that set's namespace, with
// KX_STEPS_TARGET naming the set (a target attribute string).
//
// A layout L gives:
//   Vec        what one step loads
//   Consts     its tables, made once per frame by L::Make()
//   SB, DB, SWAP, ALPHA, REVERSE   the layout (as PickConversion takes it)
//   BLOCK      texels per step (Units(n) texels in a row of n pixels), or
//              texel bytes for 3-byte texels (Units(n) = 3 n)
//   GROUP      steps whose loads are issued before their stores
//   UNROLL     steps per written-out row segment, a multiple of GROUP
//   FGROUP     steps per pass of a forward row, loads before stores (0: a
//              plain loop, each step's load and store together)
//   OVER       bytes a step may read before or after its source row
//   Load(c, src row, units in the row, u)   the source of the step that
//                                           writes units [u, u + BLOCK)
//   Pin(loaded)                             the same, kept from being
//                                           moved to its use
//   Store(c, dst row, u, loaded)            writes them

#define KX_STEPS_INLINE __attribute__((target(KX_STEPS_TARGET), always_inline)) inline

// Steps J0 to J0 + GROUP - 1 of a segment starting at unit iBase, if the
// segment's iSteps steps reach that far: their loads first, in the order
// of the source addresses, then their stores in the order of the
// destination ones.
template <class L, int J0>
KX_STEPS_INLINE bool StepGroup(const typename L::Consts& rkC, const unsigned char* pucSrc,
    unsigned char* pucDst, std::ptrdiff_t iUnits, std::ptrdiff_t iBase, int iSteps)
{
    if (J0 + L::GROUP > iSteps)
    {
        return false;
    }
    typename L::Vec akV[L::GROUP];
#pragma GCC unroll 64
    for (int k = 0; k < L::GROUP; k++)
    {
        const int j = L::REVERSE ? L::GROUP - 1 - k : k;
        akV[j] = L::Pin(L::Load(rkC, pucSrc, iUnits, iBase + (std::ptrdiff_t)(J0 + j) * L::BLOCK));
    }
#pragma GCC unroll 64
    for (int j = 0; j < L::GROUP; j++)
    {
        L::Store(rkC, pucDst, iBase + (std::ptrdiff_t)(J0 + j) * L::BLOCK, akV[j]);
    }
    return true;
}

// Up to UNROLL steps: the whole groups written out one after another, so
// that each load and store of the sequence touches the same place in every
// row, then the steps after the last whole group.
template <class L, std::size_t... G>
KX_STEPS_INLINE void StepSegment(const typename L::Consts& rkC, const unsigned char* pucSrc,
    unsigned char* pucDst, std::ptrdiff_t iUnits, std::ptrdiff_t iBase, int iSteps,
    std::index_sequence<G...>)
{
    (void)(StepGroup<L, (int)(G * L::GROUP)>(rkC, pucSrc, pucDst, iUnits, iBase, iSteps) && ...);
    for (int j = iSteps - iSteps % L::GROUP; j < iSteps; j++)
    {
        const std::ptrdiff_t u = iBase + (std::ptrdiff_t)j * L::BLOCK;
        L::Store(rkC, pucDst, u, L::Load(rkC, pucSrc, iUnits, u));
    }
}

// One row of at least BLOCK units: whole steps from its start, and one more
// ending at its end where the units do not divide into steps (it writes
// some units again, with the same values). A mirrored row runs as written-
// out segments; a forward one, which the processor's prefetch follows
// anyway, as a loop: FGROUP steps a pass, their loads before their stores
// (a load that follows a store in a tight loop often waits for it), or,
// where FGROUP is 0, each step's load just before its store.
template <class L>
KX_STEPS_INLINE void StepRow(const typename L::Consts& rkC, const unsigned char* pucSrc,
    unsigned char* pucDst, std::ptrdiff_t iUnits)
{
    static_assert(L::UNROLL % L::GROUP == 0, "segment layout");
    const std::ptrdiff_t iSteps = iUnits / L::BLOCK;
    if (L::REVERSE)
    {
        for (std::ptrdiff_t s = 0; s < iSteps; s += L::UNROLL)
        {
            StepSegment<L>(rkC, pucSrc, pucDst, iUnits, s * L::BLOCK,
                (int)std::min<std::ptrdiff_t>(L::UNROLL, iSteps - s),
                std::make_index_sequence<L::UNROLL / L::GROUP>());
        }
    }
    else if (L::FGROUP > 0)
    {
        constexpr int FG = L::FGROUP > 0 ? L::FGROUP : 1;
        std::ptrdiff_t u = 0;
        for (; u + FG * L::BLOCK <= iUnits; u += FG * L::BLOCK)
        {
            typename L::Vec akV[FG];
#pragma GCC unroll 64
            for (int j = 0; j < FG; j++)
            {
                akV[j] = L::Pin(L::Load(rkC, pucSrc, iUnits, u + j * L::BLOCK));
            }
#pragma GCC unroll 64
            for (int j = 0; j < FG; j++)
            {
                L::Store(rkC, pucDst, u + j * L::BLOCK, akV[j]);
            }
        }
        for (; u + L::BLOCK <= iUnits; u += L::BLOCK)
        {
            L::Store(rkC, pucDst, u, L::Load(rkC, pucSrc, iUnits, u));
        }
    }
    else
    {
        std::ptrdiff_t u = 0;
        for (; u + 3 * L::BLOCK <= iUnits; u += 3 * L::BLOCK)
        {
            L::Store(rkC, pucDst, u, L::Load(rkC, pucSrc, iUnits, u));
            L::Store(rkC, pucDst, u + L::BLOCK, L::Load(rkC, pucSrc, iUnits, u + L::BLOCK));
            L::Store(rkC, pucDst, u + 2 * L::BLOCK,
                L::Load(rkC, pucSrc, iUnits, u + 2 * L::BLOCK));
        }
        for (; u + L::BLOCK <= iUnits; u += L::BLOCK)
        {
            L::Store(rkC, pucDst, u, L::Load(rkC, pucSrc, iUnits, u));
        }
    }
    if (iUnits % L::BLOCK != 0)
    {
        const std::ptrdiff_t u = iUnits - L::BLOCK;
        L::Store(rkC, pucDst, u, L::Load(rkC, pucSrc, iUnits, u));
    }
}

// The frame: rows that a step may read outside of (by OVER bytes) only
// where those bytes belong to the frame (not the first and last rows);
// those rows, and rows shorter than a step, through the row converter.
template <class L>
__attribute__((target(KX_STEPS_TARGET))) void StepFrame(const unsigned char* aucSrc,
    std::ptrdiff_t iSrcStride, unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity,
    int iRows)
{
    if (iQuantity <= 0 || iRows <= 0)
    {
        return;
    }
    const RowFunction oRow = PickConversion(L::SB, L::DB, L::SWAP, L::ALPHA, L::REVERSE);
    const std::ptrdiff_t iUnits = L::Units(iQuantity);
    int iFirst = 0, iEnd = iRows;
    if (iUnits < L::BLOCK || iSrcStride < L::OVER)
    {
        iEnd = 0;
    }
    else if (L::OVER > 0)
    {
        iFirst = 1;
        iEnd = iRows - 1;
    }
    const typename L::Consts kC = L::Make();
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        const unsigned char* pucSrc = aucSrc + iRow * iSrcStride;
        unsigned char* pucDst = aucDst + iRow * iDstStride;
        if (iRow >= iFirst && iRow < iEnd)
        {
            StepRow<L>(kC, pucSrc, pucDst, iUnits);
        }
        else
        {
            oRow(pucSrc, pucDst, iQuantity);
        }
    }
}

#undef KX_STEPS_INLINE
