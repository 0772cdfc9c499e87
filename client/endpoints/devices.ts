import { expectOkOrText, readObject, serviceRequest, type Json } from './request';
import { isBoolean, isText, listOf, optional, shape } from './validate';

export interface Device {
  id: string;
  name: string;
  custom_name?: string | null;
  install_id: string;
  is_primary: boolean;
  model?: string;
  platform?: string;
  last_seen_at?: string | null;
  [key: string]: unknown;
}

const isDevice = shape<Device>({
  id: isText,
  name: isText,
  custom_name: optional(isText),
  install_id: isText,
  is_primary: isBoolean,
  model: optional(isText),
  platform: optional(isText),
  last_seen_at: optional(isText),
});

/** The device list; `installId` names the machine asking, so the service can say which one it is. */
export async function fetchDevices(
  installId: string | null = null,
): Promise<Json & { devices: Device[]; thisInstallId?: string }> {
  const response = await serviceRequest('/devices', {
    timeoutMs: 10000,
    ...(installId === null ? {} : { headers: { 'X-Tavrin-Install-Id': installId } }),
  });
  expectOkOrText(response, 'Failed to fetch devices: {status}');
  const { thisInstallId, ...body } = await readObject(response);
  return {
    ...body,
    devices: listOf(body.devices, isDevice),
    ...(typeof thisInstallId === 'string' ? { thisInstallId } : {}),
  };
}

export async function setPrimaryDevice(deviceId: string): Promise<Device[]> {
  const response = await serviceRequest('/devices/primary', {
    method: 'PUT',
    json: { deviceId },
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to set primary device: {status}');
  return listOf((await readObject(response)).devices, isDevice);
}

export async function renameDevice(deviceId: string, name: string): Promise<Device[]> {
  const response = await serviceRequest('/devices/rename', {
    method: 'PUT',
    json: { deviceId, name },
    timeoutMs: 10000,
  });
  expectOkOrText(response, 'Failed to rename device: {status}');
  return listOf((await readObject(response)).devices, isDevice);
}
