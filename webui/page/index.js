// Vornask control page, bundled with juce-framework-frontend-mirror 7.0.11 (AGPL-3.0-only).
var __create = Object.create;
var __defProp = Object.defineProperty;
var __getOwnPropDesc = Object.getOwnPropertyDescriptor;
var __getOwnPropNames = Object.getOwnPropertyNames;
var __getProtoOf = Object.getPrototypeOf;
var __hasOwnProp = Object.prototype.hasOwnProperty;
var __commonJS = (cb, mod) => function __require() {
  try {
    return mod || (0, cb[__getOwnPropNames(cb)[0]])((mod = { exports: {} }).exports, mod), mod.exports;
  } catch (e) {
    throw mod = 0, e;
  }
};
var __copyProps = (to, from, except, desc) => {
  if (from && typeof from === "object" || typeof from === "function") {
    for (let key of __getOwnPropNames(from))
      if (!__hasOwnProp.call(to, key) && key !== except)
        __defProp(to, key, { get: () => from[key], enumerable: !(desc = __getOwnPropDesc(from, key)) || desc.enumerable });
  }
  return to;
};
var __toESM = (mod, isNodeMode, target) => (target = mod != null ? __create(__getProtoOf(mod)) : {}, __copyProps(
  // If the importer is in node compatibility mode or this is not an ESM
  // file that has been converted to a CommonJS file using a Babel-
  // compatible transform (i.e. "__esModule" has not been set), then set
  // "default" to the CommonJS "module.exports" for node compatibility.
  isNodeMode || !mod || !mod.__esModule ? __defProp(target, "default", { value: mod, enumerable: true }) : target,
  mod
));

// npm:juce-framework-frontend-mirror/check_native_interop.js
var require_check_native_interop = __commonJS({
  "npm:juce-framework-frontend-mirror/check_native_interop.js"(exports, module) {
    if (typeof window.__JUCE__ !== "undefined" && typeof window.__JUCE__.getAndroidUserScripts !== "undefined" && typeof window.inAndroidUserScriptEval === "undefined") {
      window.inAndroidUserScriptEval = true;
      eval(window.__JUCE__.getAndroidUserScripts());
      delete window.inAndroidUserScriptEval;
    }
    {
      if (typeof window.__JUCE__ === "undefined") {
        console.warn(
          "The 'window.__JUCE__' object is undefined. Native integration features will not work. Defining a placeholder 'window.__JUCE__' object."
        );
        window.__JUCE__ = {
          postMessage: function() {
          }
        };
      }
      if (typeof window.__JUCE__.initialisationData === "undefined") {
        window.__JUCE__.initialisationData = {
          __juce__platform: [],
          __juce__functions: [],
          __juce__registeredGlobalEventIds: [],
          __juce__sliders: [],
          __juce__toggles: [],
          __juce__comboBoxes: []
        };
      }
      class ListenerList2 {
        constructor() {
          this.listeners = /* @__PURE__ */ new Map();
          this.listenerId = 0;
        }
        addListener(fn) {
          const newListenerId = this.listenerId++;
          this.listeners.set(newListenerId, fn);
          return newListenerId;
        }
        removeListener(id) {
          if (this.listeners.has(id)) {
            this.listeners.delete(id);
          }
        }
        callListeners(payload) {
          for (const [, value] of this.listeners) {
            value(payload);
          }
        }
      }
      class EventListenerList {
        constructor() {
          this.eventListeners = /* @__PURE__ */ new Map();
        }
        addEventListener(eventId, fn) {
          if (!this.eventListeners.has(eventId))
            this.eventListeners.set(eventId, new ListenerList2());
          const id = this.eventListeners.get(eventId).addListener(fn);
          return [eventId, id];
        }
        removeEventListener([eventId, id]) {
          if (this.eventListeners.has(eventId)) {
            this.eventListeners.get(eventId).removeListener(id);
          }
        }
        emitEvent(eventId, object) {
          if (this.eventListeners.has(eventId))
            this.eventListeners.get(eventId).callListeners(object);
        }
      }
      class Backend {
        constructor() {
          this.listeners = new EventListenerList();
        }
        addEventListener(eventId, fn) {
          return this.listeners.addEventListener(eventId, fn);
        }
        removeEventListener([eventId, id]) {
          this.listeners.removeEventListener(eventId, id);
        }
        emitEvent(eventId, object) {
          window.__JUCE__.postMessage(
            JSON.stringify({ eventId, payload: object })
          );
        }
        emitByBackend(eventId, object) {
          this.listeners.emitEvent(eventId, JSON.parse(object));
        }
      }
      if (typeof window.__JUCE__.backend === "undefined")
        window.__JUCE__.backend = new Backend();
    }
  }
});

// page-src/modulepreload.js
(() => {
  const relList = document.createElement("link").relList;
  if (relList && relList.supports && relList.supports("modulepreload")) return;
  const fetchLinked = (link) => {
    if (link.dataset.preloaded) return;
    link.dataset.preloaded = "1";
    const init = {};
    if (link.integrity) init.integrity = link.integrity;
    if (link.referrerPolicy) init.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === "use-credentials") init.credentials = "include";
    else if (link.crossOrigin === "anonymous") init.credentials = "omit";
    else init.credentials = "same-origin";
    fetch(link.href, init).catch(() => {
    });
  };
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) fetchLinked(link);
  new MutationObserver((mutations) => {
    for (const mutation of mutations)
      for (const node of mutation.addedNodes)
        if (node.tagName === "LINK" && node.rel === "modulepreload") fetchLinked(node);
  }).observe(document, { childList: true, subtree: true });
})();

// npm:juce-framework-frontend-mirror/index.js
var import_check_native_interop = __toESM(require_check_native_interop());
var PromiseHandler = class {
  constructor() {
    this.lastPromiseId = 0;
    this.promises = /* @__PURE__ */ new Map();
    window.__JUCE__.backend.addEventListener(
      "__juce__complete",
      ({ promiseId, result }) => {
        if (this.promises.has(promiseId)) {
          this.promises.get(promiseId).resolve(result);
          this.promises.delete(promiseId);
        }
      }
    );
  }
  createPromise() {
    const promiseId = this.lastPromiseId++;
    const result = new Promise((resolve, reject) => {
      this.promises.set(promiseId, { resolve, reject });
    });
    return [promiseId, result];
  }
};
var promiseHandler = new PromiseHandler();
var ListenerList = class {
  constructor() {
    this.listeners = /* @__PURE__ */ new Map();
    this.listenerId = 0;
  }
  addListener(fn) {
    const newListenerId = this.listenerId++;
    this.listeners.set(newListenerId, fn);
    return newListenerId;
  }
  removeListener(id) {
    if (this.listeners.has(id)) {
      this.listeners.delete(id);
    }
  }
  callListeners(payload) {
    for (const [, value] of this.listeners) {
      value(payload);
    }
  }
};
var BasicControl_valueChangedEventId = "valueChanged";
var BasicControl_propertiesChangedId = "propertiesChanged";
var SliderControl_sliderDragStartedEventId = "sliderDragStarted";
var SliderControl_sliderDragEndedEventId = "sliderDragEnded";
var SliderState = class {
  constructor(name) {
    if (!window.__JUCE__.initialisationData.__juce__sliders.includes(name))
      console.warn(
        "Creating SliderState for '" + name + "', which is unknown to the backend"
      );
    this.name = name;
    this.identifier = "__juce__slider" + this.name;
    this.scaledValue = 0;
    this.properties = {
      start: 0,
      end: 1,
      skew: 1,
      name: "",
      label: "",
      numSteps: 100,
      interval: 0,
      parameterIndex: -1
    };
    this.valueChangedEvent = new ListenerList();
    this.propertiesChangedEvent = new ListenerList();
    window.__JUCE__.backend.addEventListener(
      this.identifier,
      (event) => this.handleEvent(event)
    );
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: "requestInitialUpdate"
    });
  }
  /**
   * Sets the normalised value of the corresponding backend parameter. This value is always in the
   * [0, 1] range (inclusive).
   *
   * The meaning of this range is the same as in the case of
   * AudioProcessorParameter::getValue() (C++).
   *
   * @param {String} name
   */
  setNormalisedValue(newValue) {
    this.scaledValue = this.snapToLegalValue(
      this.normalisedToScaledValue(newValue)
    );
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: BasicControl_valueChangedEventId,
      value: this.scaledValue
    });
  }
  /**
   * This function should be called first thing when the user starts interacting with the slider.
   */
  sliderDragStarted() {
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: SliderControl_sliderDragStartedEventId
    });
  }
  /**
   * This function should be called when the user finished the interaction with the slider.
   */
  sliderDragEnded() {
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: SliderControl_sliderDragEndedEventId
    });
  }
  /** Internal. */
  handleEvent(event) {
    if (event.eventType == BasicControl_valueChangedEventId) {
      this.scaledValue = event.value;
      this.valueChangedEvent.callListeners();
    }
    if (event.eventType == BasicControl_propertiesChangedId) {
      let { eventType: _, ...rest } = event;
      this.properties = rest;
      this.propertiesChangedEvent.callListeners();
    }
  }
  /**
   * Returns the scaled value of the parameter. This corresponds to the return value of
   * NormalisableRange::convertFrom0to1() (C++). This value will differ from a linear
   * [0, 1] range if a non-default NormalisableRange was set for the parameter.
   */
  getScaledValue() {
    return this.scaledValue;
  }
  /**
   * Returns the normalised value of the corresponding backend parameter. This value is always in the
   * [0, 1] range (inclusive).
   *
   * The meaning of this range is the same as in the case of
   * AudioProcessorParameter::getValue() (C++).
   *
   * @param {String} name
   */
  getNormalisedValue() {
    return Math.pow(
      (this.scaledValue - this.properties.start) / (this.properties.end - this.properties.start),
      this.properties.skew
    );
  }
  /** Internal. */
  normalisedToScaledValue(normalisedValue) {
    return Math.pow(normalisedValue, 1 / this.properties.skew) * (this.properties.end - this.properties.start) + this.properties.start;
  }
  /** Internal. */
  snapToLegalValue(value) {
    const interval = this.properties.interval;
    if (interval == 0) return value;
    const start = this.properties.start;
    const clamp = (val, min = 0, max = 1) => Math.max(min, Math.min(max, val));
    return clamp(
      start + interval * Math.floor((value - start) / interval + 0.5),
      this.properties.start,
      this.properties.end
    );
  }
};
var sliderStates = /* @__PURE__ */ new Map();
for (const sliderName of window.__JUCE__.initialisationData.__juce__sliders)
  sliderStates.set(sliderName, new SliderState(sliderName));
function getSliderState(name) {
  if (!sliderStates.has(name)) sliderStates.set(name, new SliderState(name));
  return sliderStates.get(name);
}
var ToggleState = class {
  constructor(name) {
    if (!window.__JUCE__.initialisationData.__juce__toggles.includes(name))
      console.warn(
        "Creating ToggleState for '" + name + "', which is unknown to the backend"
      );
    this.name = name;
    this.identifier = "__juce__toggle" + this.name;
    this.value = false;
    this.properties = {
      name: "",
      parameterIndex: -1
    };
    this.valueChangedEvent = new ListenerList();
    this.propertiesChangedEvent = new ListenerList();
    window.__JUCE__.backend.addEventListener(
      this.identifier,
      (event) => this.handleEvent(event)
    );
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: "requestInitialUpdate"
    });
  }
  /** Returns the value corresponding to the associated WebToggleRelay's (C++) state. */
  getValue() {
    return this.value;
  }
  /** Informs the backend to change the associated WebToggleRelay's (C++) state. */
  setValue(newValue) {
    this.value = newValue;
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: BasicControl_valueChangedEventId,
      value: this.value
    });
  }
  /** Internal. */
  handleEvent(event) {
    if (event.eventType == BasicControl_valueChangedEventId) {
      this.value = event.value;
      this.valueChangedEvent.callListeners();
    }
    if (event.eventType == BasicControl_propertiesChangedId) {
      let { eventType: _, ...rest } = event;
      this.properties = rest;
      this.propertiesChangedEvent.callListeners();
    }
  }
};
var toggleStates = /* @__PURE__ */ new Map();
for (const name of window.__JUCE__.initialisationData.__juce__toggles)
  toggleStates.set(name, new ToggleState(name));
var ComboBoxState = class {
  constructor(name) {
    if (!window.__JUCE__.initialisationData.__juce__comboBoxes.includes(name))
      console.warn(
        "Creating ComboBoxState for '" + name + "', which is unknown to the backend"
      );
    this.name = name;
    this.identifier = "__juce__comboBox" + this.name;
    this.value = 0;
    this.properties = {
      name: "",
      parameterIndex: -1,
      choices: []
    };
    this.valueChangedEvent = new ListenerList();
    this.propertiesChangedEvent = new ListenerList();
    window.__JUCE__.backend.addEventListener(
      this.identifier,
      (event) => this.handleEvent(event)
    );
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: "requestInitialUpdate"
    });
  }
  /**
   * Returns the value corresponding to the associated WebComboBoxRelay's (C++) state.
   *
   * This is an index identifying which element of the properties.choices array is currently
   * selected.
   */
  getChoiceIndex() {
    return Math.round(this.value * (this.properties.choices.length - 1));
  }
  /**
   * Informs the backend to change the associated WebComboBoxRelay's (C++) state.
   *
   * This should be called with the index identifying the selected element from the
   * properties.choices array.
   */
  setChoiceIndex(index) {
    const numItems = this.properties.choices.length;
    this.value = numItems > 1 ? index / (numItems - 1) : 0;
    window.__JUCE__.backend.emitEvent(this.identifier, {
      eventType: BasicControl_valueChangedEventId,
      value: this.value
    });
  }
  /** Internal. */
  handleEvent(event) {
    if (event.eventType == BasicControl_valueChangedEventId) {
      this.value = event.value;
      this.valueChangedEvent.callListeners();
    }
    if (event.eventType == BasicControl_propertiesChangedId) {
      let { eventType: _, ...rest } = event;
      this.properties = rest;
      this.propertiesChangedEvent.callListeners();
    }
  }
};
var comboBoxStates = /* @__PURE__ */ new Map();
for (const name of window.__JUCE__.initialisationData.__juce__comboBoxes)
  comboBoxStates.set(name, new ComboBoxState(name));

// page-src/index.js
var toggleOn = "/toggle-on.svg";
var toggleOff = "/toggle-off.svg";
var Knob = class {
  constructor(element, state) {
    this.element = element;
    this.picture = element.querySelector("img");
    this.state = state;
    this.dragging = false;
    this.startHeight = 0;
    this.startValue = 0;
    this.sensitivity = 100;
    element.addEventListener("pointerdown", (event) => this.pointerDown(event));
    element.addEventListener("pointermove", (event) => this.pointerMove(event));
    element.addEventListener("pointerup", (event) => this.pointerUp(event));
    element.addEventListener("pointercancel", () => this.pointerCancel());
    this.show(state.getNormalisedValue());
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
};
function bindKnobParam(parameterName, elementId) {
  const element = document.getElementById(elementId);
  const state = getSliderState(parameterName);
  if (element.hasAttribute("data-initial"))
    state.setNormalisedValue(Number(element.getAttribute("data-initial")));
  return new Knob(element, state);
}
function bindToggleParam(parameterName, elementId, labelId, choices) {
  const element = document.getElementById(elementId);
  const picture = element.querySelector("img");
  const label = document.getElementById(labelId);
  const state = getSliderState(parameterName);
  const heldChoice = () => {
    const value = Math.round(state.getScaledValue());
    return Number.isFinite(value) ? Math.min(Math.max(value, 0), choices.length - 1) : 0;
  };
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
