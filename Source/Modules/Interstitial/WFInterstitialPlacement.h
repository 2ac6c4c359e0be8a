#pragma once

#include <cstdint>

// The named places of the application where the service may show an interstitial. Each value
// has the name the service knows it by (WFInterstitialService::stringForPlacement); values above
// WFInterstitialPlacementZ have no name and are refused.
enum WFInterstitialPlacement : std::uint64_t {
  WFInterstitialPlacementAppOpen = 0,
  WFInterstitialPlacementFeedback = 1,
  WFInterstitialPlacementPushOpen = 2,
  WFInterstitialPlacementStoreLaunch = 3,
  WFInterstitialPlacement1 = 4,
  WFInterstitialPlacement2 = 5,
  WFInterstitialPlacement3 = 6,
  WFInterstitialPlacement4 = 7,
  WFInterstitialPlacement5 = 8,
  WFInterstitialPlacement6 = 9,
  WFInterstitialPlacement7 = 10,
  WFInterstitialPlacement8 = 11,
  WFInterstitialPlacement9 = 12,
  WFInterstitialPlacementA = 13,
  WFInterstitialPlacementB = 14,
  WFInterstitialPlacementC = 15,
  WFInterstitialPlacementD = 16,
  WFInterstitialPlacementE = 17,
  WFInterstitialPlacementF = 18,
  WFInterstitialPlacementG = 19,
  WFInterstitialPlacementH = 20,
  WFInterstitialPlacementI = 21,
  WFInterstitialPlacementJ = 22,
  WFInterstitialPlacementK = 23,
  WFInterstitialPlacementL = 24,
  WFInterstitialPlacementM = 25,
  WFInterstitialPlacementN = 26,
  WFInterstitialPlacementO = 27,
  WFInterstitialPlacementP = 28,
  WFInterstitialPlacementQ = 29,
  WFInterstitialPlacementR = 30,
  WFInterstitialPlacementS = 31,
  WFInterstitialPlacementT = 32,
  WFInterstitialPlacementU = 33,
  WFInterstitialPlacementV = 34,
  WFInterstitialPlacementW = 35,
  WFInterstitialPlacementX = 36,
  WFInterstitialPlacementY = 37,
  WFInterstitialPlacementZ = 38,
};
