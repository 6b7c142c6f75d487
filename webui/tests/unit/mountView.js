// Mounts one view or component of the page with the store filled as the plug-in would fill it,
// behind the fake JUCE bridge. Each call loads the page's modules afresh.
import { vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeJuce } from './fakeJuce'

export async function mountView(componentPath, state = {}, { props } = {}) {
  vi.resetModules()
  const juce = installFakeJuce()
  const pinia = createPinia()
  setActivePinia(pinia)
  const { useGlobalStore } = await import('../../src/stores/global.js')
  const store = useGlobalStore()
  store.$patch((s) => Object.assign(s, state))
  const { default: component } = await import(/* @vite-ignore */ componentPath)
  const wrapper = mount(component, { props, global: { plugins: [pinia] }, attachTo: document.body })
  // The calls the page made: [name, ...arguments].
  const calls = (name) => juce.invocations().filter((call) => name === undefined || call.name === name).map((call) => call.params)
  return { wrapper, store, juce, calls }
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
