// The control page: seven knobs and two switches, each bound by name to the
// editor's slider relay of the parameter it moves.
import "./modulepreload.js";
import { getSliderState } from "juce-framework-frontend-mirror";

const toggleOn = "/toggle-on.svg";
const toggleOff = "/toggle-off.svg";

// A knob turns through 270 degrees, from -135 (0) over 12 o'clock (0.5) to
// +135 (1), and is dragged vertically.
class Knob {
  constructor(element, state) {
    this.element = element;
    this.picture = element.querySelector("img");
    this.state = state;
    this.dragging = false;
    this.startHeight = 0;
    this.startValue = 0;
    this.sensitivity = 100; // pixels of travel for the whole range

    element.addEventListener("pointerdown", (event) => this.pointerDown(event));
    element.addEventListener("pointermove", (event) => this.pointerMove(event));
    element.addEventListener("pointerup", (event) => this.pointerUp(event));
    element.addEventListener("pointercancel", () => this.pointerCancel());

    this.show(state.getNormalisedValue());

    // Only the relay's reports call this, not our own changes.
    state.valueChangedEvent.addListener(() => this.show(this.state.getNormalisedValue()));
  }

  pointerDown(event) {
    event.preventDefault();
    this.dragging = true;
    this.startHeight = event.clientY;
    this.startValue = this.state.getNormalisedValue();
    this.state.sliderDragStarted();
    this.element.setPointerCapture(event.pointerId);
  }

  pointerMove(event) {
    if (!this.dragging) return;

    const travel = (this.startHeight - event.clientY) / this.sensitivity;
    const value = Math.min(1, Math.max(0, this.startValue + travel));
    this.state.setNormalisedValue(value);
    this.show(value);
  }

  pointerUp(event) {
    if (!this.dragging) return;

    this.dragging = false;
    this.state.sliderDragEnded();
    if (this.element.hasPointerCapture(event.pointerId))
      this.element.releasePointerCapture(event.pointerId);
  }

  pointerCancel() {
    if (!this.dragging) return;

    this.dragging = false;
    this.state.sliderDragEnded();
  }

  show(value) {
    this.picture.style.transform = `rotate(${-135 + 270 * value}deg)`;
  }
}

// A knob with a start value sends it as soon as it is bound, so every page
// load puts its parameter back to that value.
function bindKnobParam(parameterName, elementId) {
  const element = document.getElementById(elementId);
  const state = getSliderState(parameterName);

  if (element.hasAttribute("data-initial"))
    state.setNormalisedValue(Number(element.getAttribute("data-initial")));

  return new Knob(element, state);
}

// A switch shows what the parameter holds, not what was clicked: the picture
// and the label follow only when the relay reports the value back. The values
// count the choices from 0 in the parameter's own range, which is what the
// relay reports whether or not the page has its range yet. The label names the
// held choice, and the switch is on for every choice but the first. A click
// asks for the next choice, and from the last for the first again.
function bindToggleParam(parameterName, elementId, labelId, choices) {
  const element = document.getElementById(elementId);
  const picture = element.querySelector("img");
  const label = document.getElementById(labelId);
  const state = getSliderState(parameterName);

  const heldChoice = () => {
    const value = Math.round(state.getScaledValue());
    return Number.isFinite(value) ? Math.min(Math.max(value, 0), choices.length - 1) : 0;
  };

  // The library takes a value only as a normalised one, which it scales by
  // the range it holds: the page's default 0..1 until the relay's arrives.
  const send = (value) => {
    const { start, end, skew } = state.properties;
    state.setNormalisedValue(Math.pow((value - start) / (end - start), skew));
  };

  const show = () => {
    const choice = heldChoice();
    const on = choice > 0;
    element.classList.toggle("active", on);
    picture.src = on ? toggleOn : toggleOff;
    label.textContent = choices[choice];
  };

  element.addEventListener("click", () => send((heldChoice() + 1) % choices.length));

  state.valueChangedEvent.addListener(show);
  show();
}

bindKnobParam("Dry", "slider-Dry");
bindKnobParam("SubMix", "slider-SubMix");
bindKnobParam("Range", "slider-Range");
bindKnobParam("Sub-1", "slider-Sub-1");
bindKnobParam("Sub-2", "slider-Sub-2");
bindToggleParam("Wave", "slider-Wave", "label-Wave", ["Half", "Full"]);
bindKnobParam("LowPassFilter", "slider-LowPassFilter");
bindKnobParam("HighPassFilter", "slider-HighPassFilter");
bindToggleParam("InstrumentRange", "slider-InstrumentRange", "label-instrument-range", ["Standard", "Low", "High"]);
