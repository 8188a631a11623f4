// Where a scene controller stands with its panel: resting (scene changes are
// ignored), engaged (the next scene change first resets the panel) or active.
// The controllers' State() gives it as its number.
#pragma once

enum class SceneEngagement : int {
  kResting = 0,
  kEngaged = 1,
  kActive = 2,
};
