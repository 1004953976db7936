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
// and the label follow only when the relay reports the value back. The label
// names the choice the parameter's value picks (the values count the choices
// from 0), and the switch is on for every choice but the first, so its picture
// and its label always agree, whichever range the page holds. A click turns
// the switch to the bottom of the range when above half of it, and to the top
// otherwise.
function bindToggleParam(parameterName, elementId, labelId, choices) {
  const element = document.getElementById(elementId);
  const picture = element.querySelector("img");
  const label = document.getElementById(labelId);
  const state = getSliderState(parameterName);

  const show = () => {
    const value = Math.round(state.getScaledValue());
    const choice = Number.isFinite(value) ? Math.min(Math.max(value, 0), choices.length - 1) : 0;
    const on = choice > 0;
    element.classList.toggle("active", on);
    picture.src = on ? toggleOn : toggleOff;
    label.textContent = choices[choice];
  };

  element.addEventListener("click", () => {
    state.setNormalisedValue(state.getNormalisedValue() > 0.5 ? 0 : 1);
  });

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
